// The window's updater over the update component and its built-in settings.
#include "core/format.hpp"
#include "platform/platform.hpp"
#include "shell/shell_texts.hpp"
#include "shell/updates.hpp"

namespace corvanti::shell {
namespace {

class BuiltInUpdates final : public UpdateService {
 public:
  BuiltInUpdates() : updater_(update::built_in_settings()) {}
  std::expected<std::optional<update::Release>, std::string> check() override { return updater_.check(); }
  std::expected<std::string, std::string> download(const update::Release& release,
                                                   const update::EventSink& events) override {
    return updater_.download(release, events);
  }
  std::expected<void, std::string> install(const std::string& package) override {
    auto program = platform::running_program();
    if (!program) return std::unexpected(fill(msg::update::kNoProgram, {{"error", program.error()}}));
    return updater_.install(package, *program);
  }
  void cancel() override { updater_.cancel(); }

 private:
  update::Updater updater_;
};

}  // namespace

std::unique_ptr<UpdateService> built_in_updates() { return std::make_unique<BuiltInUpdates>(); }

}  // namespace corvanti::shell
