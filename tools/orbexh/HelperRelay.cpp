#include "HelperRelay.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "ServiceLink.h"
#include "common/ByteOrder.h"

namespace {

using BE = kw::ByteOrder<std::endian::big>;

// The empty update the service makes itself for a still screen: one rectangle that copies the
// top-left 16x16 square onto itself.
constexpr std::uint8_t kEmptyUpdate[20] = {0, 0,  0, 1, 0, 0, 0, 0, 0, 16,
                                           0, 16, 0, 0, 0, 1, 0, 0, 0, 0};

// Whether a SetPixelFormat asks for the very format the service's client makes from a pixel
// depth, the one a new connection to x11vnc is given again.
bool replayable(const std::vector<std::uint8_t>& m) {
    const RfbMsg::PixelFormat f = RfbMsg::pixelFormatOf(m[4]);
    return m[4] == f.bitsPerPixel && m[5] == f.depth && m[6] == f.bigEndian &&
           m[7] == f.trueColour && BE::get16(m, 8) == f.redMax && BE::get16(m, 10) == f.greenMax &&
           BE::get16(m, 12) == f.blueMax && m[14] == f.redShift && m[15] == f.greenShift &&
           m[16] == f.blueShift;
}

}  // namespace

HelperRelay::HelperRelay(ServiceLink& service, std::function<SOCKET()> connectX11vnc,
                         std::function<std::uint32_t()> idleSeconds)
    : m_service(service),
      m_connectX11vnc(std::move(connectX11vnc)),
      m_idleSeconds(std::move(idleSeconds)) {}

HelperRelay::~HelperRelay() = default;

std::unique_ptr<HelperRelay::Upstream> HelperRelay::connect() {
    const SOCKET s = m_connectX11vnc();
    if (s == INVALID_SOCKET) return nullptr;
    auto upstream = std::make_unique<Upstream>();
    upstream->rfb = std::make_unique<RfbMsg>(*this, s);
    if (!upstream->rfb->shaken()) return nullptr;
    upstream->rfb->socket().copyReadsTo(&upstream->copy);
    return upstream;
}

bool HelperRelay::open() {
    m_upstream = connect();
    return m_upstream != nullptr;
}

const std::uint8_t* HelperRelay::serverInit() const { return m_upstream->rfb->serverInit().data(); }

const std::string& HelperRelay::desktopName() const { return m_upstream->rfb->desktopName(); }

SOCKET HelperRelay::x11vncSocket() const { return m_upstream->rfb->socket().socket(); }

bool HelperRelay::isIdleProbe(const std::vector<std::uint8_t>& r) {
    return r[1] == 2 && BE::get16(r, 2) == 0 && BE::get16(r, 4) == 0 && BE::get16(r, 6) == 1 &&
           BE::get16(r, 8) == 1;
}

std::vector<std::uint8_t> HelperRelay::idleAnswer(std::uint32_t seconds) {
    std::vector<std::uint8_t> m(20, 0);
    BE::put16(m, 2, 1);
    BE::put16(m, 8, 1);
    BE::put16(m, 10, 1);
    BE::putS32(m, 12, RfbMsg::kEncodingIdleTime);
    BE::put32(m, 16, seconds);
    return m;
}

bool HelperRelay::fromService(const std::vector<std::uint8_t>& m) {
    RfbSocket& x11vnc = m_upstream->rfb->socket();
    switch (m[0]) {
        case ServiceLink::kSetPixelFormat:
            if (!replayable(m)) {
                std::fprintf(stderr,
                             "orbexh: the service asked for a pixel format of %u bits "
                             "that the helper cannot give a new connection again\n",
                             static_cast<unsigned>(m[4]));
                return false;
            }
            m_bitsPerPixel = m[4];
            m_upstream->rfb->pixelFormatFor();
            return x11vnc.write(m.data(), m.size());
        case ServiceLink::kSetEncodings:
            m_encodings.clear();
            for (std::size_t at = 4; at < m.size(); at += 4)
                m_encodings.push_back(BE::getS32(m, at));
            return x11vnc.write(m.data(), m.size());
        case ServiceLink::kUpdateRequest:
            if (isIdleProbe(m)) {
                const std::vector<std::uint8_t> answer = idleAnswer(m_idleSeconds());
                return m_service.write(answer.data(), answer.size());
            }
            if (m[1] == 0) {
                // A connection that has had no request yet starts its streams with this answer.
                if (!m_upstream->requested) {
                    m_upstream->firstAnswersFull = true;
                } else if (m_upstream->firstAnswersFull && !m_upstream->answered) {
                    ++m_upstream->moreFullRequests;
                    return true;
                } else if (!switchForFullRequest()) {
                    return false;
                }
                return sendRequest(*m_upstream, m, true);
            }
            return sendRequest(*m_upstream, m, false);
        default:
            return false;
    }
}

bool HelperRelay::sendRequest(Upstream& to, const std::vector<std::uint8_t>& request, bool full) {
    std::uint8_t r[10];
    std::memcpy(r, request.data(), sizeof r);
    r[1] = full ? 0 : 1;
    to.requested = true;
    to.waiting = true;
    return to.rfb->socket().write(r, sizeof r);
}

bool HelperRelay::switchForFullRequest() {
    // What the connection has sent whole goes on; an update x11vnc is still writing is dropped
    // with the connection (the key frame shows the whole screen right after it), and a request
    // it leaves unanswered gets the empty update.
    if (!passOn(*m_upstream)) return false;
    const bool waiting = m_upstream->waiting;
    m_upstream.reset();
    if (waiting && !m_service.write(kEmptyUpdate, sizeof kEmptyUpdate)) return false;
    m_upstream = connect();
    if (!m_upstream) {
        std::fprintf(stderr, "orbexh: no new connection to x11vnc for a full update\n");
        return false;
    }
    m_upstream->firstAnswersFull = true;
    return true;
}

// Reads what waits on the connection and passes each message read whole to the service. False
// only when the service cannot be written to.
bool HelperRelay::passOn(Upstream& from) {
    for (;;) {
        std::shared_ptr<Frame> frame;
        bool failed = false;
        try {
            frame = from.rfb->readMessage();
        } catch (const RfbMsg::ScreenDimChangedPushBack&) {
            // Read whole: it reaches the service, which takes the new size.
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orbexh: x11vnc's message cannot be read: %s\n", e.what());
            failed = true;
            from.rfb->socket().disconnect();
        }
        std::string& bytes = from.copy.bytes;
        for (const auto& [begin, end] : from.copy.messages) {
            int copies = 1;
            if (bytes[begin] == 0) {
                const bool key = from.firstAnswersFull && !from.answered;
                bytes[begin + 1] = key ? 1 : 0;
                if (key) copies += from.moreFullRequests;
                from.answered = true;
                from.waiting = false;
            }
            for (; copies > 0; --copies) {
                if (!m_service.write(bytes.data() + begin, end - begin)) return false;
            }
        }
        from.copy.clear();
        if (failed || !frame) return true;
    }
}

bool HelperRelay::fromX11vnc() {
    return passOn(*m_upstream) && m_upstream->rfb->socket().connected();
}
