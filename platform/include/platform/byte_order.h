// Byte order of the fields in the records we read and write. The device's commands and
// replies, its NVRAM and flash areas and the ICC profiles keep numbers big-endian; the print
// stream, the spool files, the usbscan wire, BMP, TIFF and icon files little-endian. A module
// reads and writes such a field through these calls rather than shifting bytes itself:
//   LoadLe16(p), LoadBe32(p), ...     the number whose first byte is at p;
//   StoreLe16(p, v), StoreBe32(p, v)  its bytes, from p on (v cut to the width);
//   AppendLe16(record, v), ...        its bytes, added at the end of a growing record;
//   LoadLe32(bytes, at), ...          the same at offset `at` of a span, checked against its
//                                     end: no value when the field does not fit.
// The pointer forms read and write exactly the field's bytes and nothing around it: the
// caller has already checked that they lie inside its buffer, as each record reader does
// before it takes a field, and keeps its own answer to a short record. Any byte type works
// (BYTE, char, std::byte); no alignment is assumed. All of it is constexpr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

namespace byte_order_detail {

template <typename Byte>
concept OneByte = sizeof(Byte) == 1;

// One expression per width (no loop), so that the compiler makes each call a single load or
// store, with a byte swap for the big-endian order.
template <typename T, bool Big, OneByte Byte, std::size_t... I>
constexpr T LoadBytes(const Byte* p, std::index_sequence<I...>) noexcept {
  constexpr std::size_t kWidth = sizeof...(I);
  using Wide = std::conditional_t<(kWidth > 4), std::uint64_t, std::uint32_t>;
  return static_cast<T>(
      ((Wide{static_cast<std::uint8_t>(p[I])} << (8 * (Big ? kWidth - 1 - I : I))) | ...));
}

template <typename T, std::size_t Width, bool Big, OneByte Byte>
constexpr T Load(const Byte* p) noexcept {
  return LoadBytes<T, Big>(p, std::make_index_sequence<Width>{});
}

template <bool Big, OneByte Byte, typename T, std::size_t... I>
constexpr void StoreBytes(Byte* p, T v, std::index_sequence<I...>) noexcept {
  constexpr std::size_t kWidth = sizeof...(I);
  ((p[I] = static_cast<Byte>(static_cast<std::uint8_t>(v >> (8 * (Big ? kWidth - 1 - I : I))))),
   ...);
}

template <std::size_t Width, bool Big, OneByte Byte, typename T>
constexpr void Store(Byte* p, T v) noexcept {
  StoreBytes<Big>(p, v, std::make_index_sequence<Width>{});
}

template <typename T, std::size_t Width, bool Big>
constexpr std::optional<T> LoadAt(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
  if (at > bytes.size() || bytes.size() - at < Width) return std::nullopt;
  return Load<T, Width, Big>(bytes.data() + at);
}

}  // namespace byte_order_detail

// ---- Little-endian -------------------------------------------------------------------
template <byte_order_detail::OneByte Byte>
constexpr std::uint16_t LoadLe16(const Byte* p) noexcept {
  return byte_order_detail::Load<std::uint16_t, 2, false>(p);
}
template <byte_order_detail::OneByte Byte>
constexpr std::uint32_t LoadLe32(const Byte* p) noexcept {
  return byte_order_detail::Load<std::uint32_t, 4, false>(p);
}
template <byte_order_detail::OneByte Byte>
constexpr void StoreLe16(Byte* p, std::uint16_t v) noexcept {
  byte_order_detail::Store<2, false>(p, v);
}
template <byte_order_detail::OneByte Byte>
constexpr void StoreLe32(Byte* p, std::uint32_t v) noexcept {
  byte_order_detail::Store<4, false>(p, v);
}

inline void AppendLe16(std::vector<std::uint8_t>& record, std::uint16_t v) {
  record.resize(record.size() + 2);
  StoreLe16(record.data() + record.size() - 2, v);
}
inline void AppendLe32(std::vector<std::uint8_t>& record, std::uint32_t v) {
  record.resize(record.size() + 4);
  StoreLe32(record.data() + record.size() - 4, v);
}

// ---- Big-endian ----------------------------------------------------------------------
template <byte_order_detail::OneByte Byte>
constexpr std::uint16_t LoadBe16(const Byte* p) noexcept {
  return byte_order_detail::Load<std::uint16_t, 2, true>(p);
}
// The 24-bit lengths of the device's READ and SEND commands.
template <byte_order_detail::OneByte Byte>
constexpr std::uint32_t LoadBe24(const Byte* p) noexcept {
  return byte_order_detail::Load<std::uint32_t, 3, true>(p);
}
template <byte_order_detail::OneByte Byte>
constexpr std::uint32_t LoadBe32(const Byte* p) noexcept {
  return byte_order_detail::Load<std::uint32_t, 4, true>(p);
}
template <byte_order_detail::OneByte Byte>
constexpr std::uint64_t LoadBe64(const Byte* p) noexcept {
  return byte_order_detail::Load<std::uint64_t, 8, true>(p);
}
template <byte_order_detail::OneByte Byte>
constexpr void StoreBe16(Byte* p, std::uint16_t v) noexcept {
  byte_order_detail::Store<2, true>(p, v);
}
template <byte_order_detail::OneByte Byte>
constexpr void StoreBe24(Byte* p, std::uint32_t v) noexcept {
  byte_order_detail::Store<3, true>(p, v);
}
template <byte_order_detail::OneByte Byte>
constexpr void StoreBe32(Byte* p, std::uint32_t v) noexcept {
  byte_order_detail::Store<4, true>(p, v);
}
template <byte_order_detail::OneByte Byte>
constexpr void StoreBe64(Byte* p, std::uint64_t v) noexcept {
  byte_order_detail::Store<8, true>(p, v);
}

// ---- At an offset of a span, checked ---------------------------------------------------
constexpr std::optional<std::uint16_t> LoadLe16(std::span<const std::uint8_t> bytes,
                                                std::size_t at) noexcept {
  return byte_order_detail::LoadAt<std::uint16_t, 2, false>(bytes, at);
}
constexpr std::optional<std::uint32_t> LoadLe32(std::span<const std::uint8_t> bytes,
                                                std::size_t at) noexcept {
  return byte_order_detail::LoadAt<std::uint32_t, 4, false>(bytes, at);
}
constexpr std::optional<std::uint16_t> LoadBe16(std::span<const std::uint8_t> bytes,
                                                std::size_t at) noexcept {
  return byte_order_detail::LoadAt<std::uint16_t, 2, true>(bytes, at);
}
constexpr std::optional<std::uint32_t> LoadBe32(std::span<const std::uint8_t> bytes,
                                                std::size_t at) noexcept {
  return byte_order_detail::LoadAt<std::uint32_t, 4, true>(bytes, at);
}

}  // namespace platform
