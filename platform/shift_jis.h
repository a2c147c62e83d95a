// The Shift-JIS byte classes, written once for every layer.
#pragma once

namespace kels {

// A byte that begins a double-byte character: 0x81-0x9F, 0xE0-0xFC.
constexpr bool isSjisLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// A byte that may end one: 0x40-0x7E, 0x80-0xFC.
constexpr bool isSjisTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

}  // namespace kels
