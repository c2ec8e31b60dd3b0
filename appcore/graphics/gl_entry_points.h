// The OpenGL and EGL functions the devices call, as two process-wide tables filled lazily by name:
// nothing links libGL or libEGL. Each entry starts as a stub that asks the table's resolver for
// its address on the first call, stores it and calls it; later calls go straight to the function.
//   SetGLProcResolver(&glfwGetProcAddress);   // with the context current
//   gl.glClear(GL_COLOR_BUFFER_BIT);
// An entry the resolver cannot find logs one ERROR naming it and then does nothing (zero result).
// Include only from the files that draw: it brings in the GL and EGL headers.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>

namespace quor::appcore {

// In table order.
#define QUOR_GL_ENTRY_POINTS(X)                                                                   \
  X(glActiveTexture) X(glAttachShader) X(glBindFramebuffer) X(glBindTexture)                      \
  X(glBlendFuncSeparate) X(glCheckFramebufferStatus) X(glClear) X(glClearColor) X(glColorPointer) \
  X(glCompileShader) X(glCreateProgram) X(glCreateShader) X(glDeleteFramebuffers)                 \
  X(glDeleteProgram) X(glDeleteShader) X(glDeleteTextures) X(glDisable) X(glDisableClientState)   \
  X(glDisableVertexAttribArray) X(glDrawElements) X(glEnable) X(glEnableClientState)              \
  X(glEnableVertexAttribArray) X(glFinish) X(glFramebufferTexture2D) X(glGenFramebuffers)         \
  X(glGenTextures) X(glGetAttribLocation) X(glGetError) X(glGetIntegerv) X(glGetShaderInfoLog)    \
  X(glGetShaderiv) X(glGetString) X(glGetTexEnviv) X(glGetTexImage) X(glGetTexParameteriv)        \
  X(glGetUniformLocation) X(glLinkProgram) X(glLoadIdentity) X(glMatrixMode) X(glOrtho)           \
  X(glPixelStorei) X(glPolygonMode) X(glPopAttrib) X(glPopMatrix) X(glPushAttrib) X(glPushMatrix) \
  X(glReadPixels) X(glScissor) X(glShadeModel) X(glShaderSource) X(glTexCoordPointer)             \
  X(glTexEnvi) X(glTexImage2D) X(glTexParameteri) X(glTexSubImage2D) X(glUniform1i)               \
  X(glUniformMatrix4fv) X(glUseProgram) X(glVertexAttribPointer) X(glVertexPointer)               \
  X(glViewport) X(glEGLImageTargetTexture2DOES)                                                  \
  /* The link check of the program cache. */                                                    \
  X(glGetProgramiv) X(glGetProgramInfoLog)

#define QUOR_EGL_ENTRY_POINTS(X) \
  X(eglCreateImage) X(eglDestroyImage) X(eglGetCurrentDisplay) X(eglGetError) X(eglQueryString)

#define QUOR_DECLARE_ENTRY(name) decltype(&::name) name;
struct GLProcTable {
  QUOR_GL_ENTRY_POINTS(QUOR_DECLARE_ENTRY)
};
struct EGLProcTable {
  QUOR_EGL_ENTRY_POINTS(QUOR_DECLARE_ENTRY)
};
#undef QUOR_DECLARE_ENTRY

// Function name → address, or null.
using ProcResolver = void (*(*)(const char* name))();

extern GLProcTable gl;
extern EGLProcTable egl;

// Puts every entry of the table back to its stub: the next call of each resolves it through the
// new resolver. Window thread, nothing drawing.
void SetGLProcResolver(ProcResolver resolver) noexcept;
void SetEGLProcResolver(ProcResolver resolver) noexcept;

// The names in table order, and whether an entry still points to its stub.
const char* const* GLEntryNames() noexcept;
std::size_t GLEntryCount() noexcept;
const char* const* EGLEntryNames() noexcept;
std::size_t EGLEntryCount() noexcept;
bool IsGLEntryResolved(std::size_t index) noexcept;
bool IsEGLEntryResolved(std::size_t index) noexcept;

// Puts every entry back to its stub and clears both resolvers, so that tests can watch the lazy
// resolution again within one process. Window thread, nothing drawing.
void ResetProcTablesForTesting() noexcept;

}  // namespace quor::appcore
