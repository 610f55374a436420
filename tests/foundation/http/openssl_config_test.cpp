// OpenSSL loads nothing of a user's choosing: a configuration file that names a module, where
// OPENSSL_CONF points or in the folder OpenSSL reports as its own, is never read when the library
// initialises, while TLS still verifies. Each check runs in a child process (this program again)
// started with that environment, so that the initialisation at load is the one under test: that
// of the test program's own copy of the library's layers, and that of the shipped DLL.

#include <windows.h>

#include <gtest/gtest.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/http/curl_helper.h"
#include "foundation/text/wide_text.h"
#include "local_server.h"
#include "tests/support/test_files.h"
#include "trusted_root.h"

using httptest::Certificate;
using httptest::LocalServer;
using httptest::Request;
using httptest::Response;

namespace {

const wchar_t kChildMode[] = L"TX_OPENSSL_CHILD";
const wchar_t kChildUrl[] = L"TX_OPENSSL_CHILD_URL";
const wchar_t kMarkerFile[] = L"TX_MARKER_FILE";

std::wstring Environment(const wchar_t* name) {
  wchar_t value[1024];
  DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// Sets a variable for the object's lifetime (null removes it), then puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t old[1024];
    DWORD length = GetEnvironmentVariableW(name, old, 1024);
    had_ = length > 0 && length < 1024;
    if (had_) old_.assign(old, length);
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

// The folder compiled into OpenSSL as its own, from "OPENSSLDIR: \"...\"", with backslashes.
std::wstring OpenSslDirectory() {
  std::string text = OpenSSL_version(OPENSSL_DIR);
  size_t open = text.find('"');
  size_t close = text.rfind('"');
  if (open == std::string::npos || close <= open + 1) return std::wstring();
  std::wstring folder = utils::AnsiToWide(text.substr(open + 1, close - open - 1));
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  return folder;
}

// A configuration that makes OpenSSL load the module as a provider when it reads the file.
std::string ConfigurationNaming(const std::wstring& module) {
  std::string path;
  for (char c : utils::WideToAnsi(module)) {
    path += c;
    if (c == '\\') path += c;  // a backslash escapes in OpenSSL's configuration syntax
  }
  return "openssl_conf = tx_init\n"
         "[tx_init]\n"
         "providers = tx_providers\n"
         "[tx_providers]\n"
         "tx_marker = tx_marker_section\n"
         "[tx_marker_section]\n"
         "module = " + path + "\n"
         "activate = 1\n";
}

// A folder and its missing parents, made for the test and removed afterwards (only what was made).
class MadeFolders {
 public:
  explicit MadeFolders(const std::wstring& folder) {
    std::vector<std::wstring> missing;
    std::wstring path = folder;
    while (!path.empty() && !txtest::PathExists(path)) {
      missing.push_back(path);
      size_t slash = path.find_last_of(L'\\');
      if (slash == std::wstring::npos || slash < 3) break;
      path.resize(slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!CreateDirectoryW(it->c_str(), nullptr)) return;
      made_.push_back(*it);
    }
    ok_ = txtest::IsFolder(folder);
  }
  ~MadeFolders() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) RemoveDirectoryW(it->c_str());
  }
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  bool Ok() const { return ok_; }

 private:
  std::vector<std::wstring> made_;
  bool ok_ = false;
};

// Runs this program's child test in the current environment; its exit code, or -1.
int RunChild() {
  wchar_t self[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return -1;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=OpenSslConfigChild.*";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// The child: either the library's own start-up under test (a verified TLS request, and a load of
// the shipped DLL), or, as a control, an explicit read of the configuration.
TEST(OpenSslConfigChild, Run) {
  const std::wstring mode = Environment(kChildMode);
  if (mode.empty()) GTEST_SKIP() << "started by OpenSslConfigTest only";
  if (mode == L"load") {
    CONF_modules_load_file(nullptr, nullptr, 0);
    return;
  }
  utils::curl::CurlHelper http;
  utils::containers::ByteBuffer body = http.Download(Environment(kChildUrl), 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Data()), body.Size()), "secure");
  EXPECT_TRUE(http.Succeeded()) << http.GetCurlCode();
  HMODULE library = LoadLibraryW(L"tarvexdll.dll");
  EXPECT_NE(library, nullptr) << GetLastError();
  if (library) FreeLibrary(library);
}

TEST(OpenSslConfigTest, ConfigurationNamingAModuleIsNeverLoaded) {
  Certificate certificate = httptest::MakeSelfSignedCertificate("127.0.0.1", "IP:127.0.0.1");
  ASSERT_TRUE(certificate.Ok());
  // Windows asks the user before a root certificate is added; Wine does not.
  if (!httptest::RunsUnderWine()) GTEST_SKIP() << "adding a trusted root needs a user's confirmation";
  httptest::TrustedRoot root(certificate.certificate_der);
  ASSERT_TRUE(root.Ok()) << GetLastError();
  LocalServer server(
      [](const Request&) {
        Response response;
        response.body = "secure";
        return response;
      },
      &certificate);
  ASSERT_TRUE(server.Ok());

  const std::wstring module = txtest::ProgramFolder() + L"\\tx_marker_module.dll";
  ASSERT_TRUE(txtest::PathExists(module));
  const std::wstring dir = txtest::TempPath(L"tx-openssl");
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr)) << GetLastError();
  struct Cleanup {
    std::wstring dir;
    ~Cleanup() { txtest::RemoveTree(dir); }
  } cleanup{dir};
  const std::wstring marker = dir + L"\\marker";
  const std::string configuration = ConfigurationNaming(module);
  const std::wstring named = dir + L"\\named.cnf";
  ASSERT_TRUE(txtest::WriteBytes(named, configuration));

  // The file in OpenSSL's own folder; one already there is not the test's and stays untouched.
  const std::wstring openssl_dir = OpenSslDirectory();
  ASSERT_FALSE(openssl_dir.empty());
  const std::wstring default_file = openssl_dir + L"\\openssl.cnf";
  ASSERT_FALSE(txtest::PathExists(default_file)) << utils::WideToAnsi(default_file);
  MadeFolders folders(openssl_dir);
  ASSERT_TRUE(folders.Ok()) << utils::WideToAnsi(openssl_dir);
  ASSERT_TRUE(txtest::WriteBytes(default_file, configuration));
  struct RemoveFile {
    std::wstring path;
    ~RemoveFile() { DeleteFileW(path.c_str()); }
  } remove_default{default_file};

  ScopedVariable marker_variable(kMarkerFile, marker.c_str());
  ScopedVariable url_variable(kChildUrl, server.Url(L"/").c_str());
  struct Case {
    const wchar_t* mode;
    const wchar_t* conf;  // OPENSSL_CONF; null: not set, so the file in OpenSSL's folder is the one
    bool loaded;
  } cases[] = {
      {L"load", named.c_str(), true},  // controls: an explicit read does load the module
      {L"load", nullptr, true},
      {L"check", named.c_str(), false},
      {L"check", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utils::WideToAnsi(c.mode) + (c.conf ? " with OPENSSL_CONF" : " with OpenSSL's folder"));
    DeleteFileW(marker.c_str());
    ScopedVariable mode_variable(kChildMode, c.mode);
    ScopedVariable conf_variable(L"OPENSSL_CONF", c.conf);
    EXPECT_EQ(RunChild(), 0);
    EXPECT_EQ(txtest::PathExists(marker), c.loaded);
  }
  DeleteFileW(marker.c_str());
}

}  // namespace
