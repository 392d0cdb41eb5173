// The Recycle Bin: the shell's file operation with undo, as Explorer's own Delete does it.

// windows.h first: the shell's headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <filesystem>
#include <string>

#include "platform/trash.h"
#include "platform/windows_util.h"

namespace zandrel::platform {

namespace fs = std::filesystem;

namespace {

// COM for the calling thread for as long as it lives; a thread that has COM already keeps it.
class ComScope {
 public:
  ComScope()
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }

 private:
  HRESULT result_;
};

template <typename T>
class ComPtr {
 public:
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T** put() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

std::string HresultText(HRESULT hr) { return win::ErrorText(static_cast<unsigned long>(hr)); }

// Through IFileOperation: the way of Windows Vista and later. E_NOTIMPL where the shell has none.
HRESULT RecycleWithFileOperation(const std::wstring& path) {
  ComScope com;
  ComPtr<IFileOperation> operation;
  HRESULT hr =
      ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation.put()));
  if (FAILED(hr)) return hr;
  hr = operation->SetOperationFlags(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT |
                                    FOF_NOERRORUI | FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE);
  if (FAILED(hr)) return hr;
  ComPtr<IShellItem> item;
  hr = ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(item.put()));
  if (FAILED(hr)) return hr;
  hr = operation->DeleteItem(item.get(), nullptr);
  if (FAILED(hr)) return hr;
  hr = operation->PerformOperations();
  if (FAILED(hr)) return hr;
  BOOL aborted = FALSE;
  if (SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && aborted) return E_ABORT;
  return S_OK;
}

// The older shell call, for shells without IFileOperation (Wine's among them).
Expected<void> RecycleWithShFileOperation(const std::wstring& path) {
  std::wstring from = path;
  from.push_back(L'\0');  // a list of names, ended by an empty one
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  int result = ::SHFileOperationW(&op);
  if (result != 0) return Fail("the shell refused to recycle it (code %d)", result);
  if (op.fAnyOperationsAborted) return Fail("the shell did not recycle it");
  return {};
}

// What the shell needs to recycle the file at `path` rather than delete it for good: the file
// is there, its path is short enough, and its drive has a Recycle Bin.
Expected<std::wstring> RecyclablePath(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return Fail("%s: %s", win::Narrow(path.wstring()), ec.message());
  if (!fs::exists(fs::symlink_status(absolute, ec))) {
    return Fail("%s: %s", win::Narrow(absolute.wstring()),
                "The system cannot find the file specified.");
  }
  // The shell takes no "\\?\" paths: past 260 characters the Recycle Bin is not offered.
  std::wstring wide = absolute.make_preferred().wstring();
  if (wide.size() >= MAX_PATH) {
    return Fail("%s: the path is too long for the Recycle Bin", win::Narrow(wide));
  }
  // Network shares and removable drives have no Recycle Bin: the shell's delete with undo
  // would delete the file for good there, without a word.
  std::wstring root = absolute.root_path().wstring();
  UINT type = ::GetDriveTypeW(root.c_str());
  if (type != DRIVE_FIXED) {
    return Fail("%s: the drive %s has no Recycle Bin", win::Narrow(wide), win::Narrow(root));
  }
  return wide;
}

}  // namespace

Expected<TrashedFile> MoveToTrash(const fs::path& path) {
  auto recyclable = RecyclablePath(path);
  if (!recyclable) return std::unexpected(recyclable.error());
  const std::wstring& wide = *recyclable;
  fs::path absolute(wide);
  std::error_code ec;
  // Where IFileOperation is missing or does nothing (Wine's shell), the older call does it.
  HRESULT hr = RecycleWithFileOperation(wide);
  auto still_there = [&] { return fs::exists(fs::symlink_status(absolute, ec)); };
  if (FAILED(hr) || still_there()) {
    auto recycled = RecycleWithShFileOperation(wide);
    if (still_there()) {
      std::string reason = FAILED(hr) ? HresultText(hr)
                           : recycled ? std::string("still there after the shell's delete")
                                      : recycled.error().message;
      return Fail("%s: %s", win::Narrow(wide), reason);
    }
  }
  return TrashedFile{fs::path(L"Recycle Bin"), {}};
}

Expected<std::filesystem::path> ReadyTrashFor(const fs::path& path) {
  auto recyclable = RecyclablePath(path);
  if (!recyclable) return std::unexpected(recyclable.error());
  return fs::path(L"Recycle Bin");
}

}  // namespace zandrel::platform
