// Runs the built program as a user's shell would, capturing exactly what it
// writes and how it ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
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

inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const RunOptions& options = {}) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) {
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    if (options.close_stdout) {
      close(STDOUT_FILENO);
    } else if (options.stdout_to_broken_pipe) {
      int broken[2];
      if (pipe(broken) != 0) _exit(127);
      close(broken[0]);
      dup2(broken[1], STDOUT_FILENO);
    } else if (options.stdout_path) {
      const int target = open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(target, STDOUT_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    // The program must meet a broken pipe with the default action, as under
    // a shell, whatever the test process does with SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    for (const std::string& variable : options.environment) {
      putenv(const_cast<char*>(variable.c_str()));
    }
    for (const int fd :
         {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) {
      close(fd);
    }
    std::vector<std::string> words;
    if (under_wrapper()) {
      std::istringstream wrapper(std::getenv("GFFGENE_TEST_WRAPPER"));
      for (std::string word; wrapper >> word;) words.push_back(word);
    }
    words.push_back(program);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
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

}  // namespace gffgene::testing
