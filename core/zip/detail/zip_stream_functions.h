// The table of stream callbacks through which minizip reads or writes an archive. Included only by
// the ZIP writer and reader, which each bring their own callbacks.
#pragma once

#include <ioapi.h>

namespace quor::detail {

// Fills the table from a type with the static callbacks OpenCallback, ReadCallback,
// WriteCallback, TellCallback, SeekCallback, CloseCallback and ErrorCallback.
//   zlib_filefunc64_def functions = StreamFunctions<ReaderStream>(&in);
template <class Callbacks>
zlib_filefunc64_def StreamFunctions(void* opaque) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &Callbacks::OpenCallback;
  functions.zread_file = &Callbacks::ReadCallback;
  functions.zwrite_file = &Callbacks::WriteCallback;
  functions.ztell64_file = &Callbacks::TellCallback;
  functions.zseek64_file = &Callbacks::SeekCallback;
  functions.zclose_file = &Callbacks::CloseCallback;
  functions.zerror_file = &Callbacks::ErrorCallback;
  functions.opaque = opaque;
  return functions;
}

}  // namespace quor::detail
