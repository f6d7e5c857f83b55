// SPDX-License-Identifier: MIT
// Runs the built program as a user's shell would, capturing exactly what it
// writes and how it ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace gffgene::testing {

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  std::optional<std::string> stdin_bytes;  // fed through a pipe
  std::optional<std::string> stdout_path;  // standard output goes there
  bool close_stdout = false;               // started with descriptor 1 closed
  bool stdout_to_broken_pipe = false;      // a pipe nobody reads any more
  std::vector<std::string> environment;    // "NAME=value" added to the test's own
  std::size_t address_space_limit = 0;     // as `ulimit -v`, in bytes; 0 for none
  // As `ulimit -f`, in bytes (0 for none), with SIGXFSZ ignored: a write
  // that reaches the limit is cut short, and the next one fails (EFBIG).
  std::size_t file_size_limit = 0;
};

// GFFGENE_TEST_WRAPPER (for example "valgrind -q --error-exitcode=99") runs
// every program under a checker; tests that cannot run so ask for it here.
inline bool under_wrapper() {
  const char* wrapper = std::getenv("GFFGENE_TEST_WRAPPER");
  return wrapper != nullptr && *wrapper != '\0';
}

inline std::string read_all(int fd) {
  std::string bytes;
  char chunk[65536];
  ssize_t count;
  while ((count = read(fd, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

// The program's environment: the test's own, with each of `additions`
// ("NAME=value") in place of a variable of the same name.
inline std::vector<std::string> environment_with(const std::vector<std::string>& additions) {
  const auto name_of = [](std::string_view variable) {
    return variable.substr(0, variable.find('='));
  };
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (std::none_of(additions.begin(), additions.end(), [&](const std::string& addition) {
          return name_of(addition) == name_of(variable);
        })) {
      variables.emplace_back(variable);
    }
  }
  variables.insert(variables.end(), additions.begin(), additions.end());
  return variables;
}

// The words to run: `prlimit` for an address-space limit (a limit must be
// set between fork and exec, which posix_spawn leaves no room for), then the
// wrapper's words, then the program and its arguments.
inline std::vector<std::string> command_words(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const RunOptions& options) {
  std::vector<std::string> words;
  if (options.address_space_limit != 0 || options.file_size_limit != 0) {
    words = {"prlimit"};
    if (options.address_space_limit != 0) {
      const std::string limit = std::to_string(options.address_space_limit);
      words.push_back("--as=" + limit + ":" + limit);
    }
    if (options.file_size_limit != 0) {
      const std::string limit = std::to_string(options.file_size_limit);
      words.push_back("--fsize=" + limit + ":" + limit);
    }
    words.push_back("--");
  }
  if (under_wrapper()) {
    std::istringstream wrapper(std::getenv("GFFGENE_TEST_WRAPPER"));
    for (std::string word; wrapper >> word;) words.push_back(word);
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// Pointers to the strings, null-terminated, as exec wants them.
inline std::vector<char*> exec_vector(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Started with posix_spawn, not fork: under qemu-user a forked child of an
// emulated process can hang before it reaches exec.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const RunOptions& options = {}) {
  // Close-on-exec everywhere: the child gets only what the actions give it.
  int out_pipe[2], err_pipe[2], in_pipe[2], broken[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0 ||
      (options.stdout_to_broken_pipe && pipe2(broken, O_CLOEXEC) != 0)) {
    return {};
  }
  if (options.stdout_to_broken_pipe) close(broken[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else if (options.stdout_to_broken_pipe) {
    posix_spawn_file_actions_adddup2(&actions, broken[1], STDOUT_FILENO);
  } else if (options.stdout_path) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_path->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  // The program must meet a broken pipe with the default action, as under
  // a shell, whatever the test process does with SIGPIPE.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  // An ignored signal stays ignored across exec.
  if (options.file_size_limit != 0) signal(SIGXFSZ, SIG_IGN);

  std::vector<std::string> words = command_words(program, args, options);
  std::vector<std::string> variables = environment_with(options.environment);
  const std::vector<char*> argv = exec_vector(words);
  const std::vector<char*> envp = exec_vector(variables);
  pid_t child = -1;
  const int spawn_error =
      posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (options.stdout_to_broken_pipe) close(broken[1]);
  if (spawn_error != 0) {
    for (const int fd : {out_pipe[0], err_pipe[0], in_pipe[1]}) close(fd);
    ProgramRun failed;
    failed.status = 127;  // as a shell reports a command it cannot run
    return failed;
  }
  // A program that stops reading early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  std::thread feeder([&] {
    if (options.stdin_bytes) {
      const std::string& bytes = *options.stdin_bytes;
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t count = write(in_pipe[1], bytes.data() + done, bytes.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
      }
    }
    close(in_pipe[1]);
  });
  ProgramRun run;
  run.out = read_all(out_pipe[0]);
  run.err = read_all(err_pipe[0]);
  feeder.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return run;
}

// Options that preload the read-fault shim `shim` (tests/read_fault_shim.cpp):
// read() on the input fails with EIO once `bytes` bytes have been read.
inline RunOptions failing_reads_after(const std::string& shim, std::size_t bytes) {
  RunOptions options;
  // AddressSanitizer wants to come first; the shim only passes reads on.
  options.environment = {"LD_PRELOAD=" + shim, "GFFGENE_FAIL_READ_AFTER=" + std::to_string(bytes),
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  return options;
}

}  // namespace gffgene::testing
