#include "child_process.hpp"

#include "common/file_text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

extern char** environ;

namespace releaser {

namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() = default;
  Pipe(Pipe&& other) noexcept
      : read_end(std::exchange(other.read_end, -1)), write_end(std::exchange(other.write_end, -1)) {}
  Pipe& operator=(Pipe&&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

common::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return common::make_error(common::describe_os_error(errno));
  Pipe p;
  p.read_end = fds[0];
  p.write_end = fds[1];
  return p;
}

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// cargo starts as if from a shell: the publisher ignores SIGPIPE (a closed
// standard output must become an error it can report), but cargo and the
// compilers it runs expect the default action, and an ignored disposition
// would be inherited through exec. No signal is blocked either.
common::Result<void> set_default_signals(SpawnAttributes& spawn_attributes) {
  sigset_t defaults;
  sigset_t unblocked;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&unblocked);
  auto flags = static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (int rc = posix_spawnattr_setsigdefault(&spawn_attributes.attributes, &defaults); rc != 0)
    return common::make_error(common::describe_os_error(rc));
  if (int rc = posix_spawnattr_setsigmask(&spawn_attributes.attributes, &unblocked); rc != 0)
    return common::make_error(common::describe_os_error(rc));
  if (int rc = posix_spawnattr_setflags(&spawn_attributes.attributes, flags); rc != 0)
    return common::make_error(common::describe_os_error(rc));
  return {};
}

common::Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                            const posix_spawn_file_actions_t* actions) {
  SpawnAttributes spawn_attributes;
  if (auto set = set_default_signals(spawn_attributes); !set) return set.error();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // glibc's posix_spawnp reports a failed exec (not found, not executable)
  // through its return value, so the caller sees the real reason.
  int rc = ::posix_spawnp(&pid, program.c_str(), actions, &spawn_attributes.attributes, argv.data(), environ);
  if (rc != 0) return common::make_error(common::describe_os_error(rc));
  return pid;
}

common::Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return common::make_error(common::describe_os_error(errno));
  }
  return status;
}

// Drains both pipes until each reaches end of file, so a child that fills one
// of them never blocks while we wait on the other.
common::Result<void> drain(Pipe& out_pipe, Pipe& err_pipe, std::string& out, std::string& err) {
  char buf[65536];
  while (out_pipe.read_end >= 0 || err_pipe.read_end >= 0) {
    pollfd fds[2] = {{out_pipe.read_end, POLLIN, 0}, {err_pipe.read_end, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return common::make_error(common::describe_os_error(errno));
    }
    Pipe* pipes[2] = {&out_pipe, &err_pipe};
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        pipes[i]->close_read();
      }
    }
  }
  return {};
}

}  // namespace

common::Result<CapturedRun> run_captured(const std::string& program,
                                         const std::vector<std::string>& args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return out_pipe.error();
  auto err_pipe = make_pipe();
  if (!err_pipe) return err_pipe.error();

  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out_pipe->write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, err_pipe->write_end, STDERR_FILENO);
  auto pid = spawn(program, args, &fa.actions);
  if (!pid) return pid.error();
  out_pipe->close_write();
  err_pipe->close_write();

  CapturedRun run;
  auto drained = drain(*out_pipe, *err_pipe, run.out, run.err);
  out_pipe->close_read();  // after a failed drain, let the child see EPIPE
  err_pipe->close_read();
  auto status = wait_for(*pid);
  if (!drained) return drained.error();
  if (!status) return status.error();
  run.wait_status = *status;
  return run;
}

common::Result<int> run_inherited(const std::string& program,
                                  const std::vector<std::string>& args) {
  auto pid = spawn(program, args, nullptr);
  if (!pid) return pid.error();
  return wait_for(*pid);
}

bool exited_successfully(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

}  // namespace releaser
