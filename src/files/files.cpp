#include "files/files.h"

#include <curl/curl.h>
#include <fmt/printf.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "net/curl_util.h"

namespace zandrel::files {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A name beside `destination` that no other file has, opened exclusively.
Expected<std::pair<fs::path, FilePtr>> CreateTempBeside(const fs::path& destination) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path temp = destination;
    temp += fmt::sprintf(".%08x.zandrel-download", random());
    errno = 0;
    std::FILE* file = std::fopen(temp.c_str(), "wbx");
    if (file != nullptr) return std::pair{temp, FilePtr(file)};
    if (errno != EEXIST) {
      return Fail("open %s: %s", destination.string(), ErrnoText(errno));
    }
  }
  return Fail("open %s: cannot create a temporary file", destination.string());
}

class Download {
 public:
  Download(std::FILE* out, std::chrono::milliseconds stall) : out_(out), stall_(stall) {
    last_progress_ = std::chrono::steady_clock::now();
  }

  Expected<void> Run(const std::string& url) {
    net::EnsureCurlInitialized();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return Fail("Get \"%s\": cannot create a transfer", url);
    easy_ = easy.get();
    char error[CURL_ERROR_SIZE] = {};
    net::ApplyCommonOptions(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Download::OnWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Download::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Download::OnProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);

    CURLcode result = curl_easy_perform(easy_);
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    if (bad_status_ || (result == CURLE_OK && code != 200)) {
      std::string status = status_.empty() ? std::to_string(code) : status_;
      return Fail("bad status: %s", status);
    }
    if (write_errno_ != 0) return Fail("write: %s", ErrnoText(write_errno_));
    if (stalled_) {
      return Fail("Get \"%s\": no data received for %d seconds", url,
                  std::chrono::duration_cast<std::chrono::seconds>(stall_).count());
    }
    if (result != CURLE_OK) return Fail("Get \"%s\": %s", url, net::CurlErrorText(result, error));
    return {};
  }

 private:
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Download*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) self->status_ = net::StatusTextFromLine(line);
    return line.size();
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Download*>(user);
    size_t bytes = size * count;
    long code = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      // The body of any other answer is never written; stop the transfer here.
      self->bad_status_ = true;
      return 0;
    }
    errno = 0;
    if (bytes > 0 && std::fwrite(data, 1, bytes, self->out_) != bytes) {
      self->write_errno_ = errno != 0 ? errno : EIO;
      return 0;
    }
    return bytes;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* self = static_cast<Download*>(user);
    auto clock = std::chrono::steady_clock::now();
    if (now != self->last_bytes_) {
      self->last_bytes_ = now;
      self->last_progress_ = clock;
      return 0;
    }
    if (clock - self->last_progress_ >= self->stall_) {
      self->stalled_ = true;
      return 1;
    }
    return 0;
  }

  std::FILE* out_;
  std::chrono::milliseconds stall_;
  CURL* easy_ = nullptr;
  std::string status_;
  bool bad_status_ = false;
  bool stalled_ = false;
  int write_errno_ = 0;
  curl_off_t last_bytes_ = 0;
  std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace

Expected<bool> LocalFileExists(const std::string& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (!ec) return true;
  if (ec == std::errc::no_such_file_or_directory) return false;
  return Fail("stat %s: %s", path, ec.message());
}

Expected<void> DownloadFile(const std::string& destination, const std::string& url,
                            const DownloadOptions& options) {
  std::error_code ec;
  if (fs::is_directory(destination, ec)) {
    return Fail("open %s: %s", destination, ErrnoText(EISDIR));
  }
  auto temp = CreateTempBeside(destination);
  if (!temp) return std::unexpected(temp.error());
  auto& [temp_path, file] = *temp;
  auto discard = [&temp_path, &file] {
    file.reset();
    std::error_code ignored;
    fs::remove(temp_path, ignored);
  };

  auto downloaded = Download(file.get(), options.stall_timeout).Run(url);
  if (!downloaded) {
    discard();
    return downloaded;
  }
  // Data still buffered must reach the file before it may replace the destination.
  std::FILE* raw = file.release();
  bool flushed = std::fflush(raw) == 0;
  int flush_errno = errno;
  bool closed = std::fclose(raw) == 0;
  if (!flushed || !closed) {
    std::error_code ignored;
    fs::remove(temp_path, ignored);
    return Fail("write %s: %s", destination, ErrnoText(flushed ? errno : flush_errno));
  }
  fs::rename(temp_path, destination, ec);
  if (ec) {
    std::string message = ec.message();
    fs::remove(temp_path, ec);
    return Fail("rename %s: %s", destination, message);
  }
  return {};
}

Expected<std::string> FileMd5(const std::string& path) {
  errno = 0;
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return Fail("open %s: %s", path, ErrnoText(errno));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return Fail("md5 %s: digest not available", path);
  }
  std::array<unsigned char, 64 * 1024> buffer;
  while (true) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
    if (n < buffer.size()) {
      if (std::ferror(file.get())) return Fail("read %s: %s", path, ErrnoText(errno));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

Expected<bool> CheckLocalFileDiffers(const std::string& expected_md5, const std::string& path) {
  auto actual = FileMd5(path);
  if (!actual) return std::unexpected(actual.error());
  return *actual != expected_md5;
}

}  // namespace zandrel::files
