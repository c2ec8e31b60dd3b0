// The embedded resource pack: the window's fonts and pictures, carried in the executable's
// read-only data and found by resource name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bin_res_pack {

// Bytes in the executable image: valid for the whole process, never to be written or freed.
struct Bytes {
  const unsigned char* data = nullptr;
  std::uint64_t size = 0;
};

// The bytes of a resource; the name must match exactly ("InterFonts/Inter-Regular.ttf"; no
// case folding, no "\" for "/"). An unknown name throws std::runtime_error
// "[bin_res_pack::GetBytes] There is no such resource". Copies nothing; any thread may call it.
//   GetBytes(L"CommonResources/end.png").size > 0
Bytes GetBytes(const std::wstring& name);

// The same look-up for a caller that asks for names the pack may not hold: nothing for an unknown
// name, and no exception to unwind.
//   !FindBytes(L"product_icon.png")
std::optional<Bytes> FindBytes(const std::wstring& name);

}  // namespace bin_res_pack
