// Indentation runs of the pretty-printing JSON writers.
#include "core/text/indent.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::detail {
namespace {

// Writes runs of spaces through one Indentation into a wide and then a narrow string, comparing
// each string only after Fit.
TEST(Indentation, AppendsCountSpacesInBothWidths) {
  for (std::size_t count : {0u, 1u, 4u, 64u, 65u, 300u}) {
    std::wstring wide = L"ab";
    StlContainerAllocator<std::wstring> w(wide, 0);
    // Moves the write position past the existing "ab", so the spaces must land after it.
    w.end = 2;
    const Indentation indentation(count);
    indentation.WriteTo(w);
    w.Fit();
    EXPECT_EQ(wide, L"ab" + std::wstring(count, L' '));
    EXPECT_EQ(w.start, 0u);
    EXPECT_EQ(indentation.Size(), count);

    std::string narrow;
    StlContainerAllocator<std::string> n(narrow, 0);
    indentation.WriteTo(n);
    n.Fit();
    EXPECT_EQ(narrow, std::string(count, ' '));
  }
}

}  // namespace
}  // namespace quor::detail
