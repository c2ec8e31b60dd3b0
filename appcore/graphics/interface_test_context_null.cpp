// The test context without UI testing: a DEBUG line for each call.
#include <string>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/interface_test_context.h"
#include "core/text/encoding.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

// Item paths and test names arrive as UTF-8 but the log formats here are wide, so text passes
// through this conversion first. The L'?' policy supplies the replacement for bytes that don't
// decode, so a malformed name still gives a readable line.
std::wstring NullContextWide(const std::string& text) {
  return DecodeToString<Encoding::Utf8>(text, quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

// An item is held either as a path string or as a 32-bit number. The path is tried first with
// get_if, which gives null for another alternative; a number then prints in decimal, so id 42
// becomes L"42". If ItemId gains a third alternative, std::get here would throw
// std::bad_variant_access until a branch is added.
std::wstring ItemText(const ItemId& item) {
  if (const std::string* path = std::get_if<std::string>(&item)) return NullContextWide(*path);
  return std::to_wstring(std::get<std::uint32_t>(item));
}

}  // namespace

bool InterfaceTestContextNull::RunClickTest(const std::string& name, const ItemId& item) {
  // The arguments are converted before LogFormatted is entered, so their cost is paid even if the
  // line is then filtered out. A test "open" on item 42 gives "Click test open on 42".
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::RunClickTest",
               L"Click test %1% on %2%", NullContextWide(name), ItemText(item));
  // True here means only that the call was accepted: the item is never looked up, so an unknown
  // one gives the same result.
  return true;
}

bool InterfaceTestContextNull::RunActionChainTest(const std::string& name,
                                                  const std::vector<ActionChains>&) {
  // Only the name is logged; the chains are neither walked nor checked, so an empty list also
  // succeeds.
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::RunActionChainTest",
               L"Action test %1%", NullContextWide(name));
  return true;
}

// The target position is unnamed because it is neither used nor logged.
bool InterfaceTestContextNull::RunWindowMove(const std::string& name, const ItemId& item, Point) {
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::RunWindowMove",
               L"Window move test %1% on %2%", NullContextWide(name), ItemText(item));
  return true;
}

bool InterfaceTestContextNull::RunWindowResize(const std::string& name, const ItemId& item,
                                               Point) {
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::RunWindowResize",
               L"Window resize test %1% on %2%", NullContextWide(name), ItemText(item));
  return true;
}

bool InterfaceTestContextNull::RunWindowMaximize(const std::string& name, const ItemId& item) {
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::RunWindowMaximize",
               L"Window maximize test %1% on %2%", NullContextWide(name), ItemText(item));
  return true;
}

bool InterfaceTestContextNull::RunInputValue(const std::string& name, const ItemId& item,
                                             const std::string&) {
  // The text to enter stays out of the log; only the test name and the item are written.
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::RunInputValue",
               L"Input value test %1% on %2%, value", NullContextWide(name), ItemText(item));
  return true;
}

std::optional<TestItemInfo> InterfaceTestContextNull::GetWindowInfo(const std::string& name,
                                                                    const ItemId& item) {
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::GetWindowInfo",
               L"GetWindowInfo test %1% on %2%, value", NullContextWide(name), ItemText(item));
  // Unlike the Run methods, a query has no result to pretend, so callers must handle an empty
  // optional.
  return std::nullopt;
}

std::optional<TestItemInfo> InterfaceTestContextNull::GetElementInfo(const std::string& name,
                                                                     const ItemId& item) {
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::GetElementInfo",
               L"GetElementInfo test %1% on %2%, value", NullContextWide(name), ItemText(item));
  return std::nullopt;
}

std::optional<ImageByteArray> InterfaceTestContextNull::ScreenCapture(const std::string& name,
                                                                      const ItemId& item, float x,
                                                                      float y, float width,
                                                                      float height) {
  // Placeholders are numbered by argument position, so %3% to %6% must stay in the order x, y,
  // width, height.
  LogFormatted(GenericLogLevel::kDebug, "InterfaceTestContextNull::ScreenCapture",
               L"ScreenCapture test %1% on %2%, rectangle{x:%3%, y:%4%, width:%5%, height:%6%}",
               NullContextWide(name), ItemText(item), x, y, width, height);
  // No image is made whatever the rectangle, even one of zero or negative size.
  return std::nullopt;
}

}  // namespace quor::appcore
