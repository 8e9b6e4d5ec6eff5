// A fake worker that never stops starting children: it forks as fast as it can, each child
// waiting for a signal, and ends the oldest once 16 are alive. Pausing it while it forks must
// still stop every process of its group.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>

int main() {
  std::deque<pid_t> alive;
  for (;;) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (;;) pause();
    }
    if (pid > 0) alive.push_back(pid);
    if (alive.size() > 16 || (pid < 0 && !alive.empty())) {
      kill(alive.front(), SIGKILL);
      waitpid(alive.front(), nullptr, 0);
      alive.pop_front();
    }
  }
}
