#include "shell/updates.hpp"

#include "core/format.hpp"
#include "core/text.hpp"
#include "shell/permissions.hpp"
#include "shell/reply.hpp"
#include "shell/shell_texts.hpp"

namespace corvanti::shell {

void UpdateFacility::Run::add(std::string event) {
  events.push_back(std::move(event));
  answer_poll();
}

void UpdateFacility::Run::end() {
  ended = true;
  answer_poll();
}

void UpdateFacility::Run::fetch(std::size_t after, const Respond& respond) {
  // A newer request replaces one still waiting, which gets nothing new.
  if (poll) std::exchange(poll, std::nullopt).value()({true, R"({"events":[],"done":false})"});
  poll = respond;
  poll_after = after;
  answer_poll();
}

void UpdateFacility::Run::answer_poll() {
  if (!poll || (!ended && poll_after >= events.size())) return;
  std::string text = R"({"events":[)";
  for (std::size_t i = poll_after; i < events.size(); ++i) text += (i > poll_after ? "," : "") + events[i];
  text += std::string("],\"done\":") + (ended ? "true" : "false") + "}";
  std::exchange(poll, std::nullopt).value()({true, std::move(text)});
}

bool UpdateFacility::known(const Json& message) const {
  return release_ && message.contains("id") && message["id"].is_number_unsigned() &&
         message["id"].get<std::uint64_t>() == id_;
}

void UpdateFacility::receive(const std::string& operation, const Json& message, const Respond& respond) {
  if (operation == op::kUpdaterCheck) return check(respond);
  if (!known(message)) return respond(Reply::rejected(msg::update::kUnknownUpdate));
  if (operation == op::kUpdaterEvents) {
    const Json after = message.value("after", Json(0));
    if (!after.is_number_unsigned()) return respond(Reply::unreadable(msg::shell::kAfterNotCount));
    if (!run_) return respond({true, R"({"events":[],"done":true})"});
    return run_->fetch(after.get<std::size_t>(), respond);
  }
  start(operation, respond);
}

void UpdateFacility::check(const Respond& respond) {
  if (busy_) return respond(Reply::rejected(msg::update::kBusy));
  busy_ = true;
  auto result = std::make_shared<std::expected<std::optional<update::Release>, std::string>>();
  worker_.submit_task(
      [this, result] {
        try {
          *result = service_.check();
        } catch (const std::exception& e) {
          *result = std::unexpected(e.what());
        }
      },
      [this, result, respond] {
        busy_ = false;
        if (!*result) return respond(Reply::rejected(result->error()));
        if (!result->value()) return respond({true, "null"});
        release_ = *result->value();
        package_.reset();
        run_.reset();
        ++id_;
        const Record handle{{"id", id_},
                            {"available", true},
                            {"version", release_->version},
                            {"notes", release_->notes},
                            {"date", release_->date}};
        respond({true, to_compact_text(handle)});
      });
}

void UpdateFacility::start(const std::string& operation, const Respond& respond) {
  const bool download = operation == op::kUpdaterDownload || operation == op::kUpdaterDownloadAndInstall;
  const bool install = operation == op::kUpdaterInstall || operation == op::kUpdaterDownloadAndInstall;
  if (!download && !install) {
    return respond(Reply::rejected(fill(msg::shell::kNotAvailable, {{"operation", quoted_text(operation)}})));
  }
  if (busy_) return respond(Reply::rejected(msg::update::kBusy));
  if (!download && !package_) return respond(Reply::rejected(msg::update::kNotDownloaded));
  busy_ = true;
  if (download) run_ = std::make_shared<Run>();
  struct Outcome {
    std::shared_ptr<const std::string> package;
    std::optional<std::string> error;
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->package = package_;
  auto run = download ? run_ : nullptr;
  const update::Release release = *release_;
  worker_.submit_task(
      [this, outcome, run, release, download, install] {
        try {
          if (download) {
            auto post = post_;
            auto package = service_.download(release, [run, post](const update::Event& e) {
              post([run, text = to_compact_text(update::event_record(e))]() mutable { run->add(std::move(text)); });
            });
            if (!package) {
              outcome->error = package.error();
              return;
            }
            outcome->package = std::make_shared<const std::string>(std::move(*package));
          }
          if (install) {
            if (auto installed = service_.install(*outcome->package); !installed) outcome->error = installed.error();
          }
        } catch (const std::exception& e) {
          outcome->error = e.what();
        }
      },
      [this, outcome, run, respond] {
        busy_ = false;
        if (outcome->package) package_ = outcome->package;
        if (run) run->end();
        respond(outcome->error ? Reply::rejected(*outcome->error) : Reply::done());
      });
}

}  // namespace corvanti::shell
