// DES in the encrypting direction, with the key bits of each byte taken least significant first as
// VNC authentication does. The key schedule is one process-wide table: only the service thread sets
// a key and encrypts, during an RFB handshake.
#pragma once

#include <cstdint>

namespace vncDes {

// Computes the encrypting schedule of the 8-byte key into the process-wide table.
void setKey(const std::uint8_t key[8]);

// Encrypts one 8-byte block with the current schedule; in and out may be the same bytes.
void encryptBlock(const std::uint8_t in[8], std::uint8_t out[8]);

// Wipes the schedule, so that no trace of the key stays in memory once the response is made.
void clearKey();

}  // namespace vncDes
