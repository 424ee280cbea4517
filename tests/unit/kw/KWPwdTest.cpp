/*
 * Tests the Blowfish block cipher and KWPwd, which encrypts a password with it and stores the
 * result as upper-case hex text. Blowfish is checked against known answers with a 16-byte key made
 * of the 8-byte vector key written twice. Its buffer interface, checked next, reads bytes as
 * little-endian word pairs and pads a partial block with zeros. The KWPwd tests pin 16 hex digits
 * per 8-byte block, the input caps, stopping at a NUL, decoding back to the padded plain bytes,
 * key validation with its default, the hex codec's bounds, and copy and compare.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/Blowfish.h"
#include "common/ByteOrder.h"
#include "common/KWPwd.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// setKey takes 16 bytes, while the vectors have 8-byte keys, so each key is written twice
// big-endian.
std::array<std::uint8_t, 16> doubled(std::uint64_t key8) {
    std::array<std::uint8_t, 16> key{};
    kw::BigEndian::put64(key, 0, key8);
    kw::BigEndian::put64(key, 8, key8);  // cycling 16 bytes of a doubled key = cycling 8
    return key;
}

// Published Blowfish test vectors (Eric Young's set), big-endian words as the standard reads them.
TEST(Blowfish, KnownAnswers) {
    const struct {
        std::uint64_t key, plain, cipher;
    } vectors[] = {
        {0x0000000000000000ull, 0x0000000000000000ull, 0x4EF997456198DD78ull},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x51866FD5B85ECB8Aull},
        {0x3000000000000000ull, 0x1000000000000001ull, 0x7D856F9A613063F2ull},
        {0x1111111111111111ull, 0x1111111111111111ull, 0x2466DD878B963C9Dull},
        {0x0123456789ABCDEFull, 0x1111111111111111ull, 0x61F9C3802281B096ull},
        {0xFEDCBA9876543210ull, 0x0123456789ABCDEFull, 0x0ACEAB0FC6A0A28Dull},
        {0x7CA110454A1A6E57ull, 0x01A1D6D039776742ull, 0x59C68245EB05282Bull},
    };
    for (const auto& v : vectors) {
        kw::Blowfish cipher;
        cipher.setKey(doubled(v.key));
        auto l = static_cast<std::uint32_t>(v.plain >> 32);
        auto r = static_cast<std::uint32_t>(v.plain);
        // encryptBlock works on the two words in place, and decryptBlock on the result must return
        // the plaintext.
        cipher.encryptBlock(l, r);
        EXPECT_EQ((static_cast<std::uint64_t>(l) << 32) | r, v.cipher) << std::hex << v.key;
        cipher.decryptBlock(l, r);
        EXPECT_EQ((static_cast<std::uint64_t>(l) << 32) | r, v.plain);
    }
}

TEST(Blowfish, BuffersUseLittleEndianWordsAndPadWithZeros) {
    kw::Blowfish cipher;
    cipher.setKey(doubled(0));
    Bytes buf{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE};
    // Five bytes are padded to one 8-byte block, and the return value is that padded length. Bytes
    // 5-7 become zero before encryption, as the word check below shows with r = 5.
    EXPECT_EQ(cipher.encryptBuffer(buf, 5), 8u);
    // The same block through the word interface: bytes 0-3 and 4-7 as little-endian words.
    std::uint32_t l = 0x04030201, r = 0x00000005;
    cipher.encryptBlock(l, r);
    EXPECT_EQ(kw::LittleEndian::get32(buf, 0), l);
    EXPECT_EQ(kw::LittleEndian::get32(buf, 4), r);
    EXPECT_EQ(cipher.decryptBuffer(buf, 8), 8u);
    EXPECT_EQ(buf, (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
    Bytes none;
    // Empty input gives 0. Five bytes in a five-byte buffer are refused because padding needs room
    // for 8.
    EXPECT_EQ(cipher.encryptBuffer(none, 0), 0u);
    Bytes tooShort(5);
    EXPECT_EQ(cipher.encryptBuffer(tooShort, 5), 0u);  // no room for the padding: refused
}

TEST(KWPwd, TextLengthsFollowTheBlocks) {
    kw::KWPwd pwd;
    // Each started 8-byte block of plain text gives 16 hex digits: 8 characters give 16 digits and
    // 9 give 32. Empty text stays empty.
    pwd.encode("");
    EXPECT_EQ(pwd.text(), "");
    pwd.encode("12345678");
    EXPECT_EQ(pwd.text().size(), 16u);
    pwd.encode("123456789");
    EXPECT_EQ(pwd.text().size(), 32u);
    kw::KWPwd first16;
    first16.encode("abcdefghijklmnop");
    // Characters beyond the 16th are dropped, so a 20-character password encodes like its first
    // 16.
    pwd.encode("abcdefghijklmnopqrst");
    EXPECT_EQ(pwd.text(), first16.text());
    EXPECT_TRUE(pwd == first16);
    // Encoding stops at an embedded NUL, so "abc", NUL, "def" gives the same text as "abc".
    pwd.encode(std::string("abc\0def", 7));
    kw::KWPwd abc;
    abc.encode("abc");
    EXPECT_EQ(pwd.text(), abc.text());
    // The output uses upper-case hex digits only.
    for (char c : pwd.text()) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c));
}

TEST(KWPwd, DecodeGivesThePasswordBack) {
    kw::KWPwd pwd;
    pwd.encode("s3cret-pass");
    std::array<std::uint8_t, 40> bytes{};
    // 11 characters pad to 16 bytes. Decoding the text gives 16 bytes, and decrypting them leaves
    // 5 trailing zero bytes.
    const std::size_t n = kw::KWPwd::hexDecode(bytes, pwd.text());
    ASSERT_EQ(n, 16u);
    pwd.decode(bytes, n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()), 16),
              std::string("s3cret-pass") + std::string(5, '\0'));
}

TEST(KWPwd, KeyIsASettingWithTheDefault) {
    // The default key passes the validity check, and setting it explicitly must give the same text
    // as never setting a key.
    EXPECT_TRUE(kw::KWPwd::isValidKey(kw::KWPwd::kDefaultKey));
    kw::KWPwd byDefault;
    kw::KWPwd explicitKey;
    ASSERT_TRUE(explicitKey.setKey(kw::KWPwd::kDefaultKey));
    byDefault.encode("pw");
    explicitKey.encode("pw");
    EXPECT_EQ(byDefault.text(), explicitKey.text());
    kw::KWPwd other;
    ASSERT_TRUE(other.setKey("abcdefghijklmnop"));
    other.encode("pw");
    EXPECT_NE(other.text(), byDefault.text());
    // Of the keys shown, only one of 16 lower-case letters is accepted. A short key, an upper-case
    // key and a key containing a digit are refused.
    EXPECT_FALSE(other.setKey("short"));
    EXPECT_FALSE(other.setKey("ABCDEFGHIJKLMNOP"));
    EXPECT_FALSE(other.setKey("abcdefghijklmno1"));
}

TEST(KWPwd, HexCodec) {
    std::array<char, 33> text{};
    const Bytes twenty(20, 0xAB);
    // Only the first 16 of the 20 bytes are encoded, as 32 digits.
    kw::KWPwd::hexEncode(twenty, text);
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += "AB";
    EXPECT_EQ(std::string(text.data()), expected);  // 32 digits: only the first 16 bytes
    std::array<std::uint8_t, 8> out{};
    // Digits of either case decode. An odd trailing digit fills the high nibble of one more byte
    // (0xF0) but is not counted in the return.
    EXPECT_EQ(kw::KWPwd::hexDecode(out, "0aFf"), 2u);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(kw::KWPwd::hexDecode(out, "0aF"), 1u);
    EXPECT_EQ(out[1], 0xF0);  // the odd digit in a byte not counted
    out.fill(9);
    // On "0G" the return is 0 and the whole 8-byte output is cleared; a blank is refused the same
    // way.
    EXPECT_EQ(kw::KWPwd::hexDecode(out, "0G"), 0u);
    EXPECT_EQ(out, (std::array<std::uint8_t, 8>{}));
    EXPECT_EQ(kw::KWPwd::hexDecode(out, "0a 1"), 0u);
    EXPECT_EQ(kw::KWPwd::hexDecode(out, ""), 0u);
    // The decoded bytes must leave one byte of the output spare. 14 digits make 7 bytes, which is
    // refused for an 8-byte output, while 13 digits give 6 counted bytes.
    EXPECT_EQ(kw::KWPwd::hexDecode(out, "00112233445566"), 0u);  // 14 = 2 * (8 - 1)
    EXPECT_EQ(kw::KWPwd::hexDecode(out, "0011223344556"), 6u);
}

TEST(KWPwd, SetPlainAndCopy) {
    kw::KWPwd a;
    // 200 characters produce 128 hex digits, which is 64 encrypted bytes at two digits per byte.
    a.setPlain(std::string(200, 'x'));
    EXPECT_EQ(a.text().size(), 128u);
    kw::KWPwd b;
    // The copy compares equal, and changing it afterwards leaves the original unchanged.
    b = a;
    EXPECT_TRUE(a == b);
    b.setPlain("y");
    EXPECT_FALSE(a == b);
}

}  // namespace
