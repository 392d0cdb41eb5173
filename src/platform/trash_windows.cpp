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

#include "platform/paths.h"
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

// Watches each delete of an operation and stops one the shell would do for good (the bin is
// full, too small for the item, or switched off for its drive): with FOF_NOCONFIRMATION the
// shell would otherwise delete it without a word.
class RecycleOnlySink final : public IFileOperationProgressSink {
 public:
  bool refused() const { return refused_; }

  // IUnknown: the sink lives on the stack of the call that advises it.
  IFACEMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IFileOperationProgressSink) {
      *object = static_cast<IFileOperationProgressSink*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  IFACEMETHODIMP_(ULONG) AddRef() override { return 2; }
  IFACEMETHODIMP_(ULONG) Release() override { return 1; }

  IFACEMETHODIMP PreDeleteItem(DWORD flags, IShellItem*) override {
    if ((flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) != 0) return S_OK;
    refused_ = true;
    return COPYENGINE_E_USER_CANCELLED;
  }
  IFACEMETHODIMP PostDeleteItem(DWORD, IShellItem*, HRESULT, IShellItem*) override { return S_OK; }

  IFACEMETHODIMP StartOperations() override { return S_OK; }
  IFACEMETHODIMP FinishOperations(HRESULT) override { return S_OK; }
  IFACEMETHODIMP PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                              IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                              IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                             IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP UpdateProgress(UINT, UINT) override { return S_OK; }
  IFACEMETHODIMP ResetTimer() override { return S_OK; }
  IFACEMETHODIMP PauseTimer() override { return S_OK; }
  IFACEMETHODIMP ResumeTimer() override { return S_OK; }

 private:
  bool refused_ = false;
};

// What became of a recycle through IFileOperation.
enum class ShellRecycle { kDone, kRefused, kUnavailable };

struct FileOperationResult {
  ShellRecycle outcome;
  HRESULT hr;
};

// Through IFileOperation: the way of Windows Vista and later. kUnavailable where the shell has
// none or leaves it unimplemented (Wine's), and only then may the older call be tried: after a
// refusal the older call would delete what the bin cannot take.
FileOperationResult RecycleWithFileOperation(const std::wstring& path) {
  ComScope com;
  ComPtr<IFileOperation> operation;
  HRESULT hr =
      ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation.put()));
  if (FAILED(hr)) return {ShellRecycle::kUnavailable, hr};
  hr = operation->SetOperationFlags(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT |
                                    FOF_NOERRORUI | FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE);
  if (FAILED(hr))
    return {hr == E_NOTIMPL ? ShellRecycle::kUnavailable : ShellRecycle::kRefused, hr};
  RecycleOnlySink sink;
  DWORD cookie = 0;
  hr = operation->Advise(&sink, &cookie);
  if (FAILED(hr))
    return {hr == E_NOTIMPL ? ShellRecycle::kUnavailable : ShellRecycle::kRefused, hr};
  ComPtr<IShellItem> item;
  hr = ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(item.put()));
  if (SUCCEEDED(hr)) hr = operation->DeleteItem(item.get(), nullptr);
  if (SUCCEEDED(hr)) hr = operation->PerformOperations();
  operation->Unadvise(cookie);
  if (hr == E_NOTIMPL) return {ShellRecycle::kUnavailable, hr};
  if (sink.refused()) return {ShellRecycle::kRefused, COPYENGINE_E_USER_CANCELLED};
  if (FAILED(hr)) return {ShellRecycle::kRefused, hr};
  BOOL aborted = FALSE;
  if (SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && aborted) {
    return {ShellRecycle::kRefused, E_ABORT};
  }
  return {ShellRecycle::kDone, S_OK};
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
  if (ec) return Fail("%s: %s", DisplayPath(win::Narrow(path.wstring())), ErrorCodeText(ec));
  if (!fs::exists(fs::symlink_status(absolute, ec))) {
    return Fail("%s: %s", DisplayPath(win::Narrow(absolute.wstring())),
                "The system cannot find the file specified.");
  }
  // The shell takes no "\\?\" paths: past 260 characters the Recycle Bin is not offered.
  std::wstring wide = absolute.make_preferred().wstring();
  if (wide.size() >= MAX_PATH) {
    return Fail("%s: the path is too long for the Recycle Bin", DisplayPath(win::Narrow(wide)));
  }
  // Network shares and removable drives have no Recycle Bin: the shell's delete with undo
  // would delete the file for good there, without a word.
  std::wstring root = absolute.root_path().wstring();
  UINT type = ::GetDriveTypeW(root.c_str());
  if (type != DRIVE_FIXED) {
    return Fail("%s: the drive %s has no Recycle Bin", DisplayPath(win::Narrow(wide)),
                win::Narrow(root));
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
  auto still_there = [&] { return fs::exists(fs::symlink_status(absolute, ec)); };
  FileOperationResult shell = RecycleWithFileOperation(wide);
  if (shell.outcome == ShellRecycle::kRefused) {
    std::string reason = shell.hr == COPYENGINE_E_USER_CANCELLED
                             ? "the Recycle Bin cannot take it (full, too small, or switched off "
                               "for this drive)"
                             : HresultText(shell.hr);
    return Fail("%s: %s", DisplayPath(win::Narrow(wide)), reason);
  }
  // Where IFileOperation is missing or unimplemented (Wine's shell), the older call does it.
  if (shell.outcome == ShellRecycle::kUnavailable || still_there()) {
    auto recycled = RecycleWithShFileOperation(wide);
    if (still_there()) {
      std::string reason =
          recycled ? std::string("still there after the shell's delete") : recycled.error().message;
      return Fail("%s: %s", DisplayPath(win::Narrow(wide)), reason);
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
