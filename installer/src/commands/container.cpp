#include "commands/container.hpp"

#include "commands/container_texts.hpp"
#include "commands/runner.hpp"
#include "commands/volume.hpp"
#include "core/format.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "json/strict.hpp"

namespace corvanti::container {

namespace m = msg::container;

namespace {

std::string trimmed(const std::string& text) { return std::string(trim(text)); }

// Docker's state object of the container, as `docker inspect` prints it.
auto inspect_state() { return run_program("docker", {"inspect", "--format", "{{json .State}}", std::string(kName)}); }

// The trimmed output of a lookup that started and exited 0, else nothing.
std::optional<std::string> lookup(const std::vector<std::string>& args) {
  auto run = run_program("docker", args);
  if (!run || !run->succeeded()) return std::nullopt;
  return trimmed(run->stdout_text);
}

}  // namespace

// ---- image pull --------------------------------------------------------------

std::vector<std::string> output_lines(std::string_view bytes, std::string_view error_line) {
  std::vector<std::string> lines = split_lines(bytes);
  for (auto& line : lines) {
    if (!is_valid_utf8(line)) line = fill(error_line, {{"error", m::kLineNotUtf8}});
  }
  return lines;
}

void LineForwarder::add(std::string_view piece) {
  for (std::size_t nl; (nl = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(nl + 1)) {
    pending_.append(piece.substr(0, nl));
    emit(true);
  }
  pending_.append(piece);
}

void LineForwarder::finish() {
  if (!pending_.empty()) emit(false);
}

void LineForwarder::emit(bool ended_by_feed) {
  std::string_view line = pending_;
  // Only a carriage return right before a line feed is part of the line's end.
  if (ended_by_feed && line.ends_with('\r')) line.remove_suffix(1);
  if (is_valid_utf8(line)) {
    log_.output(line);
  } else {
    log_.output(fill(error_line_, {{"error", m::kLineNotUtf8}}));
  }
  pending_.clear();
}

std::expected<std::vector<std::string>, std::string> pull_image(LogSink& log) {
  // Both pipes are drained together, so a chatty standard error can never
  // stall the pull; a read failure ends that stream instead of repeating.
  LineForwarder out(log, m::kReadError), err(log, m::kStderrReadError);
  auto run = run_program_raw("docker", {"pull", std::string(kImage)}, platform::Stdin::Inherited,
                             [&](platform::Stream stream, std::string_view piece) {
                               (stream == platform::Stream::Out ? out : err).add(piece);
                             });
  out.finish();
  err.finish();
  if (!run) {
    const auto& e = run.error();
    return std::unexpected(
        fill(e.stage == platform::RunError::Stage::Start ? m::kPullStart : m::kPullWait, {{"error", e.description}}));
  }
  std::vector<std::string> lines = output_lines(run->out, m::kReadError);
  for (auto& line : output_lines(run->err, m::kStderrReadError)) lines.push_back(std::move(line));
  if (run->exit_code != 0) {
    const std::string code = std::to_string(run->exit_code);
    return std::unexpected(fill(m::kPullFailed, {{"code", code}, {"output", join_lines(lines)}}));
  }
  return lines;
}

// ---- creation, start and upgrade --------------------------------------------

std::vector<std::string> port_publications(bool ipv6_loopback) {
  const std::string port(kPort);
  std::vector<std::string> out{"127.0.0.1:" + port + ":" + port};
  if (ipv6_loopback) out.push_back("[::1]:" + port + ":" + port);
  return out;
}

std::vector<std::string> run_arguments(std::string_view volume, std::string_view home,
                                       const std::optional<std::string>& machine_id, bool ipv6_loopback) {
  const std::string cloud(settings::kCloudApiUrl);
  std::vector<std::string> args{"run", "-d", "--name", std::string(kName), "--restart", "unless-stopped"};
  for (auto& publication : port_publications(ipv6_loopback)) {
    args.emplace_back("-p");
    args.push_back(std::move(publication));
  }
  args.insert(args.end(), {"-v", std::string(volume) + ":/data", "-v", std::string(home) + ":/host:ro"});
  const std::string env[] = {
      "CORVANTI_HOST_HOME=" + std::string(home),
      "CORVANTI_ALLOWED_DIRS=/host,/data,/host-windows/c,/host-windows/d,/host-windows/e,/host-windows/f",
      "MCP_TRANSPORT=http",
      "MCP_HTTP_HOST=0.0.0.0",
      "MCP_HTTP_PORT=4100",
      "CORVANTI_DATABASES_PATH=/data",
      "CORVANTI_MODELS_DIR=/models",
      "EMBEDDING_MODEL_PATH=/models/nomic-embed-text-v1.5",
      "RERANKER_MODEL_PATH=/models/ms-marco-MiniLM-L-12-v2",
      "HF_HUB_OFFLINE=1",
      "TRANSFORMERS_OFFLINE=1",
      "CLOUD_API_URL=" + cloud,
      "MCP_CORS_ORIGIN=" + cloud + ",http://localhost:4100",
  };
  for (const auto& e : env) {
    args.emplace_back("-e");
    args.push_back(e);
  }
  if (machine_id) {
    args.emplace_back("-e");
    args.push_back("MACHINE_ID=" + *machine_id);
  }
  args.push_back(std::string(kImage));
  return args;
}

std::optional<std::string> data_volume_of(const Json& mount_list) {
  if (!mount_list.is_array()) return std::nullopt;
  for (const auto& mount : mount_list) {
    if (!mount.is_object()) continue;
    const auto destination = mount.find("Destination"), name = mount.find("Name");
    if (destination == mount.end() || name == mount.end() || *destination != "/data" || !name->is_string()) continue;
    if (!name->get_ref<const std::string&>().empty()) return name->get<std::string>();
  }
  return std::nullopt;
}

namespace {

std::expected<Start, std::string> start_existing() {
  auto run = run_program("docker", {"start", std::string(kName)});
  if (!run) return std::unexpected(fill(m::kStartExistingStart, {{"error", run.error()}}));
  if (!run->succeeded()) {
    return std::unexpected(fill(m::kStartFailed, {{"stderr", trim(run->stderr_text)}}));
  }
  return Start{Start::Kind::Started, std::string(m::kStarted)};
}

// Why an existing container is replaced rather than kept.
struct Replacement {
  bool outdated = false;
  bool beyond_loopback = false;
  bool needed() const { return outdated || beyond_loopback; }
};

std::expected<void, std::string> remove_replaced(const Replacement& why, LogSink& log) {
  if (auto removed = remove(); !removed) return removed;
  if (why.outdated) log.note(m::kRemovedOutdated);
  if (why.beyond_loopback) log.note(m::kRemovedExposed);
  return {};
}

std::expected<Start, std::string> create(const std::optional<std::string>& machine_id, const platform::Folders& folders,
                                         LogSink& log, const std::optional<std::string>& previous_volume) {
  auto volume = volume::select_data_volume(log, previous_volume);
  if (!volume) return std::unexpected(volume.error());
  if (!folders.profile) return std::unexpected(std::string(m::kNoHomeForMount));
  // The folder's own bytes: a name that is not UTF-8 must still name it.
  auto run = run_program("docker", run_arguments(*volume, platform::path_argument(*folders.profile), machine_id,
                                                 platform::has_ipv6_loopback()));
  if (!run) return std::unexpected(fill(m::kRunStart, {{"error", run.error()}}));
  if (!run->succeeded()) {
    return std::unexpected(fill(m::kRunFailed, {{"stderr", trim(run->stderr_text)}}));
  }
  return Start{Start::Kind::Created, fill(m::kCreated, {{"id", trim(run->stdout_text)}})};
}

}  // namespace

std::expected<Start, std::string> start_server(const std::optional<std::string>& machine_id,
                                               const platform::Folders& folders, LogSink& log) {
  auto current = state();
  if (!current) return std::unexpected(std::move(current.error()));
  if (current->exists()) {
    // Only a certain answer replaces the container, never a failed lookup.
    Replacement why;
    why.outdated = image_outdated() == true;
    why.beyond_loopback = published_beyond_loopback() == true;
    if (!why.needed()) {
      if (current->running()) return Start{Start::Kind::AlreadyRunning, std::string(m::kAlreadyRunning)};
      return start_existing();
    }
    // The replacement keeps the volume the old container had, read before
    // the old container is gone.
    if (auto removed = remove_replaced(why, log); !removed) return std::unexpected(removed.error());
    return create(machine_id, folders, log, current->data_volume);
  }
  return create(machine_id, folders, log, std::nullopt);
}

std::expected<std::string, std::string> create_and_start(const std::optional<std::string>& machine_id,
                                                         const platform::Folders& folders, LogSink& log) {
  auto started = start_server(machine_id, folders, log);
  if (!started) return std::unexpected(std::move(started.error()));
  return std::move(started->message);
}

std::optional<bool> image_outdated() {
  // Both lookups always run; only two different, non-empty ids mean outdated.
  const auto container_image = lookup({"inspect", "--format", "{{.Image}}", std::string(kName)});
  const auto latest_image = lookup({"inspect", "--format", "{{.Id}}", std::string(kImage)});
  if (!container_image || !latest_image || container_image->empty() || latest_image->empty()) return std::nullopt;
  return *container_image != *latest_image;
}

std::optional<bool> published_beyond_loopback() {
  auto run = run_program("docker", {"inspect", "--format", "{{json .HostConfig.PortBindings}}", std::string(kName)});
  if (!run || !run->succeeded()) return std::nullopt;
  return parse_beyond_loopback(run->stdout_text);
}

std::optional<bool> parse_beyond_loopback(std::string_view output) {
  auto parsed = strict_json::parse(trim(output));
  if (!parsed) return std::nullopt;
  if (parsed->is_null()) return false;  // nothing published
  if (!parsed->is_object()) return std::nullopt;
  // Docker writes addresses as it was given them: 127.0.0.0/8 and ::1 are
  // this machine alone; an empty one means every address, as does a missing one.
  const auto loopback = [](std::string_view ip) { return ip == "::1" || ip.starts_with("127."); };
  bool readable = true;
  for (const auto& bindings : *parsed) {  // the lists of every port
    if (bindings.is_null()) continue;
    if (!bindings.is_array()) {
      readable = false;
      continue;
    }
    for (const auto& binding : bindings) {
      if (!binding.is_object()) {
        readable = false;
        continue;
      }
      const auto ip = binding.find("HostIp");
      if (ip == binding.end()) return true;
      if (!ip->is_string()) {
        readable = false;
        continue;
      }
      if (!loopback(ip->get_ref<const std::string&>())) return true;
    }
  }
  // An open address anywhere answers; otherwise only a list read whole does.
  if (!readable) return std::nullopt;
  return false;
}

std::expected<void, std::string> remove() {
  (void)run_program("docker", {"stop", std::string(kName)});  // the removal decides
  auto run = run_program("docker", {"rm", std::string(kName)});
  if (!run) return std::unexpected(fill(m::kRemoveStart, {{"error", run.error()}}));
  if (!run->succeeded()) {
    return std::unexpected(fill(m::kRemoveFailed, {{"stderr", trim(run->stderr_text)}}));
  }
  return {};
}

// ---- health, status, stop -----------------------------------------------------

bool responds_healthy() {
  auto health = run_program(
      "docker", {"exec", std::string(kName), "wget", "-q", "-O", "-", "--timeout=5", "http://127.0.0.1:4100/health"});
  return health && health->succeeded();
}

PrereqCheck check_health(platform::Clock& clock, LogSink& log) {
  const auto start = clock.now();
  for (;;) {
    const auto elapsed = clock.now() - start;
    if (elapsed > kHealthWindow) break;
    const auto left = std::chrono::ceil<std::chrono::seconds>(kHealthWindow - elapsed);
    log.status(fill(m::kHealthWaiting, {{"seconds", std::to_string(left.count())}}));
    // The state alone, one Docker call per try: whether it runs, not where its data is.
    auto inspection = inspect_state();
    if (!inspection) {
      return {std::string(m::kHealthName), false, std::string(m::kHealthNoDocker),
              std::string(m::kHealthNoDockerDetails)};
    }
    // A container not there yet, or an answer that is not JSON, is no answer yet: the poll goes on.
    const auto runs = [&] {
      if (!inspection->succeeded()) return false;
      auto parsed = parse_state(inspection->stdout_text);
      return parsed && state_of(std::move(*parsed)).running();
    };
    if (runs() && responds_healthy()) {
      const std::chrono::duration<double> elapsed = clock.now() - start;
      return {std::string(m::kHealthName), true, std::string(m::kHealthy),
              fill(m::kHealthyDetails, {{"seconds", one_decimal(elapsed.count())}})};
    }
    clock.sleep(kHealthPause);
  }
  return {std::string(m::kHealthName), false, std::string(m::kHealthTimedOut), std::string(m::kHealthTimedOutDetails)};
}

std::optional<Json> mounts() {
  auto run = run_program("docker", {"inspect", "--format", "{{json .Mounts}}", std::string(kName)});
  if (!run || !run->succeeded()) return std::nullopt;
  return parse_mounts(run->stdout_text);
}

std::optional<Json> parse_mounts(std::string_view output) {
  auto parsed = strict_json::parse(trim(output));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  Json& list = *parsed;
  Json out = Json::array();
  for (auto& mount : list) {
    if (!mount.is_object()) continue;
    for (const char* key : {"Destination", "Name"}) {
      if (!mount.contains(key) || !mount[key].is_string()) mount[key] = "";
    }
    out.push_back(std::move(mount));
  }
  return out;
}

std::expected<ContainerState, std::string> state() {
  auto run = inspect_state();
  if (!run) return std::unexpected(fill(m::kInspectStart, {{"error", run.error()}}));
  if (!run->succeeded()) {
    ContainerState absent;
    absent.absence = fill(m::kNotFound, {{"stderr", trim(run->stderr_text)}});
    return absent;
  }
  auto parsed = parse_state(run->stdout_text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Json& docker = *parsed;
  if (docker.is_object() && !docker.contains("Mounts")) {
    if (auto list = mounts()) docker["Mounts"] = std::move(*list);
  }
  return state_of(std::move(docker));
}

ContainerState state_of(Json docker) {
  const auto text = [&](const Json& object, const char* key) -> std::string {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  ContainerState out;
  out.status = text(docker, "Status");
  out.started_at = text(docker, "StartedAt");
  const bool running_flag = docker.is_object() && docker.value("Running", Json(false)) == true;
  if (running_flag || out.status == "running") {
    out.kind = ContainerState::Kind::Running;
  } else if (out.status == "created") {
    out.kind = ContainerState::Kind::Created;
  } else if (out.status == "exited" || out.status == "dead") {
    out.kind = ContainerState::Kind::Exited;
  } else {
    out.kind = ContainerState::Kind::Other;
  }
  if (docker.is_object() && docker.contains("Health")) {
    const std::string health = text(docker["Health"], "Status");
    if (health == "starting") out.health = ContainerState::Health::Starting;
    if (health == "healthy") out.health = ContainerState::Health::Healthy;
    if (health == "unhealthy") out.health = ContainerState::Health::Unhealthy;
  }
  if (docker.is_object() && docker.contains("Mounts")) out.data_volume = data_volume_of(docker["Mounts"]);
  out.docker = std::move(docker);
  return out;
}

std::expected<Json, std::string> status() {
  auto current = state();
  if (!current) return std::unexpected(std::move(current.error()));
  if (!current->exists()) return std::unexpected(std::move(current->absence));
  return std::move(current->docker);
}

std::expected<Json, std::string> parse_state(std::string_view output) {
  const std::string_view text = trim(output);
  // Bounded in depth like every JSON the installer reads.
  auto parsed = strict_json::parse(text);
  if (!parsed) return std::unexpected(fill(m::kStateNotJson, {{"error", parsed.error()}, {"output", text}}));
  return parsed;
}

std::expected<std::string, std::string> stop() {
  auto run = run_program("docker", {"stop", std::string(kName)});
  if (!run) return std::unexpected(fill(m::kStopStart, {{"error", run.error()}}));
  if (!run->succeeded()) return std::unexpected(fill(m::kStopFailed, {{"stderr", trim(run->stderr_text)}}));
  return std::string(m::kStopped);
}

}  // namespace corvanti::container
