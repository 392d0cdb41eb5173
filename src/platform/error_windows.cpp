/*
 * Turns failures into Windows' own messages by settling on a Windows error code and handing it to
 * platform::win::ErrorText. An errno value gets its code from a switch, while the last error and
 * system-category codes are used as they are. Errno values without a counterpart keep the standard
 * library's message.
 */
#include <windows.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/windows_util.h"

namespace zandrel {

namespace {

// The Windows error code that an errno value of the C runtime or the standard library stands
// for (they turn Windows codes into errno values); 0 for one without a counterpart.
DWORD WindowsCodeOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EIO:
      return ERROR_IO_DEVICE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EISDIR:
      return platform::win::kErrorDirectoryNotSupported;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
      return ERROR_BUSY;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    default:
      return 0;
  }
}

}  // namespace

std::string ErrnoText(int error) {
  DWORD code = WindowsCodeOf(error);
  // Zero is free to mean "no counterpart", being ERROR_SUCCESS and no failure.
  if (code == 0) return std::error_code(error, std::generic_category()).message();
  return platform::win::ErrorText(code);
}

std::string LastErrorText(int error) {
  // Read first, since later calls may overwrite it. If it holds 5, the text is for access denied
  // even when `error` is ENOENT.
  DWORD code = ::GetLastError();
  return code != ERROR_SUCCESS ? platform::win::ErrorText(code) : ErrnoText(error);
}

std::string ErrorCodeText(const std::error_code& code) {
  if (code.category() == std::system_category()) {
    return platform::win::ErrorText(static_cast<unsigned long>(code.value()));
  }
  // Generic codes are errno values: EEXIST, 17, must become 183 before Windows is asked.
  if (code.category() == std::generic_category()) return ErrnoText(code.value());
  return code.message();
}

}  // namespace zandrel
