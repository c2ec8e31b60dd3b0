// The lazily resolved OpenGL and EGL tables.
#include "appcore/graphics/gl_entry_points.h"

#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>

#include "appcore/framework/generic_log.h"

namespace quor::appcore {
namespace {

// Fills two tables of function pointers on first use. Every slot starts as a stub of its own; the
// first call through it asks the resolver for the address, stores that in the slot and forwards
// the arguments, so later calls go straight to the function. Enum, name array and stub table
// expand from one macro list, which keeps a function's index, name and slot in step. Setting a
// resolver puts the stubs of its table back.
enum GLEntryIndex : std::size_t {
#define QUOR_ENTRY_INDEX(name) kGl_##name,
#define QUOR_EGL_INDEX(name) kEgl_##name,
  QUOR_GL_ENTRY_POINTS(QUOR_ENTRY_INDEX) kGlEntryCount
};
enum EGLEntryIndex : std::size_t {
  QUOR_EGL_ENTRY_POINTS(QUOR_EGL_INDEX) kEglEntryCount
#undef QUOR_ENTRY_INDEX
#undef QUOR_EGL_INDEX
};

#define QUOR_ENTRY_NAME(name) #name,
constexpr const char* kGlNames[] = {QUOR_GL_ENTRY_POINTS(QUOR_ENTRY_NAME)};
constexpr const char* kEglNames[] = {QUOR_EGL_ENTRY_POINTS(QUOR_ENTRY_NAME)};
#undef QUOR_ENTRY_NAME

// Set on the window thread before the first call; atomics only so that a reset in a test is safe.
std::atomic<ProcResolver> gl_resolver{nullptr};
std::atomic<ProcResolver> egl_resolver{nullptr};

void LogUnresolved(const char* name) noexcept {
  generic::logging::LogFormatted(generic::logging::GenericLogLevel::kError, "ResolveProc",
                                 L"OpenGL/EGL function %1% is not available",
                                 std::wstring(name, name + std::strlen(name)));
}

// Left undefined, so an entry that is not a plain function pointer fails to compile.
template <typename Fn>
struct Entry;

template <typename R, typename... A>
struct Entry<R (*)(A...)> {
  using Fn = R (*)(A...);

  // Stands in for a function the resolver did not find.
  static R Missing(A...) {
    // The arguments are ignored and the result is a zero value: 0 for a number, null for a
    // pointer.
    if constexpr (!std::is_void_v<R>) return R{};
  }

  // The slot, name and resolver are template arguments because a stub must have the exact
  // signature of its function, which leaves no parameter to say which entry it serves.
  template <typename Table, Fn Table::*Member, const char* const* Names, std::size_t Index,
            std::atomic<ProcResolver>* Resolver>
  static R Stub(A... args) {
    const ProcResolver resolver = Resolver->load();
    auto address = resolver != nullptr ? reinterpret_cast<Fn>(resolver(Names[Index])) : nullptr;
    // A resolver not set and a name not found end the same way. Missing goes into the slot too, so
    // later calls don't resolve or log again until the table is reset.
    if (address == nullptr) {
      LogUnresolved(Names[Index]);
      address = &Missing;
    }
    Table& table = TableOf<Table>();
    table.*Member = address;
    return address(args...);
  }

  template <typename Table>
  static Table& TableOf() noexcept {
    if constexpr (std::is_same_v<Table, GLProcTable>) {
      return gl;
    } else {
      return egl;
    }
  }
};

#define QUOR_GL_STUB(name)                                                                     \
  &Entry<decltype(&::name)>::Stub<GLProcTable, &GLProcTable::name, kGlNames, kGl_##name, \
                                  &gl_resolver>,
#define QUOR_EGL_STUB(name)                                                                      \
  &Entry<decltype(&::name)>::Stub<EGLProcTable, &EGLProcTable::name, kEglNames, kEgl_##name, \
                                  &egl_resolver>,

// Never written to: resets copy from these tables and IsResolved compares with them.
constexpr GLProcTable kGlStubs = {QUOR_GL_ENTRY_POINTS(QUOR_GL_STUB)};
constexpr EGLProcTable kEglStubs = {QUOR_EGL_ENTRY_POINTS(QUOR_EGL_STUB)};
#undef QUOR_GL_STUB
#undef QUOR_EGL_STUB

template <typename Table, std::size_t Count>
bool IsResolved(const Table& table, const Table& stubs, std::size_t index) noexcept {
  if (index >= Count) return false;
  // Both tables are arrays of function pointers laid out in declaration order.
  static_assert(sizeof(Table) == Count * sizeof(void (*)()));
  void (*current)();
  void (*stub)();
  std::memcpy(&current, reinterpret_cast<const char*>(&table) + index * sizeof(current),
              sizeof(current));
  std::memcpy(&stub, reinterpret_cast<const char*>(&stubs) + index * sizeof(stub), sizeof(stub));
  // A slot counts as resolved once a first call has replaced its stub, with Missing as well as
  // with a found address.
  return current != stub;
}

}  // namespace

GLProcTable gl = kGlStubs;
EGLProcTable egl = kEglStubs;

// A new resolver serves a new context, perhaps from a library loaded anew: addresses taken for
// an earlier one may point into unloaded code, so the whole table resolves again.
void SetGLProcResolver(ProcResolver resolver) noexcept {
  // Stored before the reset, so that a stub called through the fresh table already asks the new
  // resolver.
  gl_resolver.store(resolver);
  gl = kGlStubs;
}
void SetEGLProcResolver(ProcResolver resolver) noexcept {
  egl_resolver.store(resolver);
  egl = kEglStubs;
}

const char* const* GLEntryNames() noexcept { return kGlNames; }
std::size_t GLEntryCount() noexcept { return kGlEntryCount; }
const char* const* EGLEntryNames() noexcept { return kEglNames; }
std::size_t EGLEntryCount() noexcept { return kEglEntryCount; }

bool IsGLEntryResolved(std::size_t index) noexcept {
  return IsResolved<GLProcTable, kGlEntryCount>(gl, kGlStubs, index);
}
bool IsEGLEntryResolved(std::size_t index) noexcept {
  return IsResolved<EGLProcTable, kEglEntryCount>(egl, kEglStubs, index);
}

// Leaves no resolver behind: an entry called before one is set again gets Missing.
void ResetProcTablesForTesting() noexcept {
  gl_resolver.store(nullptr);
  egl_resolver.store(nullptr);
  gl = kGlStubs;
  egl = kEglStubs;
}

}  // namespace quor::appcore
