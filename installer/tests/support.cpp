#include "support.hpp"

#include <random>
#include <system_error>

namespace corvanti::test {

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("corvanti-test-" + std::to_string(rd()));
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only leftovers removable before removing them.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

FakeTools::FakeTools(std::vector<std::string> names)
    : scenario_(dir_ / "scenario.json"),
      log_(dir_ / "calls.log"),
      path_("PATH", (dir_ / "bin").string()),
      scenario_env_("FAKE_SCENARIO", scenario_.string()),
      log_env_("FAKE_LOG", log_.string()) {
  fs::create_directory(dir_ / "bin");
  for (const auto& n : names) fs::create_symlink(FAKE_PROGRAM_PATH, dir_ / "bin" / n);
  rules(nlohmann::json::array());
}

void FakeTools::rules(const nlohmann::json& rules) {
  write_file(scenario_, nlohmann::json{{"rules", rules}}.dump());
}

void FakeTools::remove(const std::string& name) { fs::remove(dir_ / "bin" / name); }

std::vector<std::vector<std::string>> FakeTools::calls() const {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(fs::exists(log_) ? read_file(log_) : "");
  for (std::string line; std::getline(in, line);) {
    out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
  }
  return out;
}

std::string RecordingLog::note_text() const {
  std::string out;
  for (const auto& n : notes) out += n + "\n";
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string logged_bytes(const std::string& arg) {
  try {
    (void)nlohmann::json(arg).dump();
    return arg;
  } catch (const nlohmann::json::exception&) {
    std::string hex = "bytes:";
    for (const unsigned char c : arg) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    return hex;
  }
}

nlohmann::json answer(const std::string& program, std::vector<std::string> args, const std::string& out,
                      const std::string& err, int exit) {
  return {{"program", program}, {"args", args}, {"stdout", out}, {"stderr", err}, {"exit", exit}};
}

}  // namespace corvanti::test
