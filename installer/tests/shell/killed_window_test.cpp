// The installer window killed while a command runs a program: the program
// ends with it instead of running on without anyone to answer.
#include "outliving.hpp"
#include "window_fixture.hpp"

namespace corvanti {
namespace {

using namespace window_test;
using nlohmann::json;

TEST_F(Window, AProgramACommandRunsEndsWhenTheWindowIsKilled) {
  test::FakeTools fake;
  fake.rules(json::array({{{"program", "docker"}, {"delay_ms", 600000}}}));
  // The test page starts a pull that would take ten minutes.
  auto shell = start(TEST_SHELL_PATH, {"slow"});
  for (int i = 0; i < 800 && fake.calls().empty(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(fake.calls(), (std::vector<std::vector<std::string>>{{"docker", "pull", "corvanti/mcp:latest"}}))
      << stderr_text();
  EXPECT_EQ(test::running_from(fake.dir()), 1);
  shell->signal(SIGKILL);
  EXPECT_EQ(shell->wait(), 128 + SIGKILL);
  EXPECT_EQ(test::fakes_left_running(fake.dir()), 0);
}

}  // namespace
}  // namespace corvanti
