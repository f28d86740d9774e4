// The mail client's store beside HotSyncs, as on a user's desk: items written through qm-mail,
// folders read and HotSyncs run, all at once in processes of their own; and the client a HotSync
// starts, which runs on after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/running.h"

namespace qm::testing {
namespace {

struct Outcome {
  int status = 0;  // as waitpid gives it
  std::string output;
};

// Runs a program to its end with its standard output and error in a file of the machine's.
Outcome RunToEnd(const std::vector<std::string>& argv, const std::string& outputFile) {
  Outcome result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.status = -1;
    return result;
  }
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(outputFile);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

std::string Describe(const Outcome& o) {
  std::ostringstream text;
  if (WIFSIGNALED(o.status))
    text << "killed by signal " << WTERMSIG(o.status);
  else
    text << "exit " << (WIFEXITED(o.status) ? WEXITSTATUS(o.status) : -1);
  return text.str() + ": " + o.output.substr(0, 2000);
}

bool Ended(const Outcome& o) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0; }

// The contact a writer saves in one round: its first name, last name and company name carry the
// writer and the round, so a reader can tell a whole item from a part of one.
std::string First(int writer) { return "w" + std::to_string(writer); }
std::string Last(int round) { return "r" + std::to_string(round); }

int Rounds() {
  const char* text = std::getenv("QM_MAIL_RACE_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 3;
}

class MailClientBesideHotSyncTest : public DemoMachineTest {
 protected:
  std::string Program(const std::string& name) const { return BuiltFile(name); }
  std::string HotSyncProgram() const { return Host("C:\\Palm\\HotSync.exe"); }
  // The journal's starts of the mail client program.
  std::vector<pid_t> StartedClients() const {
    std::vector<pid_t> pids;
    for (const JournalEntry& e : JournalOf("start"))
      if (e.Get("program").find("OUTLOOK.EXE") != std::string::npos && !e.Get("child").empty())
        pids.push_back(pid_t(std::stol(e.Get("child"))));
    return pids;
  }
};

// Writers add contacts through qm-mail, readers list the contacts and the folders, and HotSyncs
// run, all at once for a fixed number of rounds (QM_MAIL_RACE_ROUNDS, default 3). No process dies,
// every save reports its item, every listing shows whole items only and never fewer than before,
// and afterwards every item is in the store whole and reaches the handheld.
TEST_F(MailClientBesideHotSyncTest, WritersReadersAndHotSyncsRunTogether) {
  constexpr int kWriters = 2;
  constexpr int kReaders = 2;
  const int rounds = Rounds();
  ASSERT_EQ(HotSync(), 0) << summary_;  // the first HotSync starts the client, which stays
  mail::CloseStores();

  std::mutex mutex;
  std::vector<std::string> failures;
  std::map<int, std::vector<std::string>> saved;  // writer -> entry ids, in round order
  const auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(what);
  };
  const std::string tool = Program("qm-mail");

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      const std::string out = Root() + "-writer" + std::to_string(w);
      for (int r = 0; r < rounds; ++r) {
        const Outcome o = RunToEnd({tool, "add", "contact", "contacts", "FirstName=" + First(w),
                                    "LastName=" + Last(r), "CompanyName=" + First(w) + Last(r)},
                                   out);
        std::string id = o.output.substr(0, o.output.find('\n'));
        if (!Ended(o) || id.size() != mail::kEntryIdSize * 2) {
          fail("writer " + std::to_string(w) + " round " + std::to_string(r) + ": " + Describe(o));
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        saved[w].push_back(id);
      }
    });
  for (int k = 0; k < kReaders; ++k)
    threads.emplace_back([&, k] {
      const std::string out = Root() + "-reader" + std::to_string(k);
      size_t seen = 0;
      for (int r = 0; r < rounds; ++r) {
        const Outcome folders = RunToEnd({tool, "folders"}, out);
        if (!Ended(folders) || folders.output.find("Contacts") == std::string::npos)
          fail("reader " + std::to_string(k) + " folders: " + Describe(folders));
        const Outcome items = RunToEnd({tool, "items", "contacts"}, out);
        if (!Ended(items)) {
          fail("reader " + std::to_string(k) + " items: " + Describe(items));
          continue;
        }
        // Each line: entry id, message class, title. A writer's contact is titled
        // "<first> <last>" once whole.
        std::istringstream lines(items.output);
        std::string line;
        size_t count = 0;
        while (std::getline(lines, line)) {
          ++count;
          std::istringstream fields(line);
          std::string id, messageClass, first, last, more;
          fields >> id >> messageClass >> first >> last;
          if (id.size() != mail::kEntryIdSize * 2 || messageClass != "IPM.Contact")
            fail("reader " + std::to_string(k) + " saw a broken line: " + line);
          if (first.size() > 1 && first[0] == 'w' && (last.size() < 2 || last[0] != 'r' || fields >> more))
            fail("reader " + std::to_string(k) + " saw a part of an item: " + line);
        }
        if (count < seen)
          fail("reader " + std::to_string(k) + " saw " + std::to_string(count) + " contacts after " +
               std::to_string(seen));
        seen = count;
      }
    });
  threads.emplace_back([&] {
    const std::string out = Root() + "-hotsyncs";
    for (int r = 0; r < (rounds + 1) / 2; ++r) {
      const Outcome o = RunToEnd({HotSyncProgram(), "/S"}, out);
      if (!Ended(o)) fail("HotSync round " + std::to_string(r) + ": " + Describe(o));
    }
  });
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  ASSERT_TRUE(failures.empty());

  // Every saved item is whole, and once more a HotSync brings them all to the handheld.
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::set<std::string> contacts = Contacts();
  const std::set<std::string> handheld = HandheldNames();
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(saved[w].size(), size_t(rounds));
    for (int r = 0; r < rounds; ++r) {
      const std::string name = First(w) + " " + Last(r);
      EXPECT_TRUE(contacts.count(name)) << name;
      EXPECT_TRUE(handheld.count(name)) << name;
      const Outcome shown = RunToEnd({tool, "show", saved[w][size_t(r)]}, Root() + "-show");
      ASSERT_TRUE(Ended(shown)) << Describe(shown);
      for (const std::string& value : {First(w), Last(r), First(w) + Last(r)})
        EXPECT_NE(shown.output.find("\"" + value + "\""), std::string::npos) << value << "\n" << shown.output;
    }
  }
  for (pid_t client : StartedClients()) EXPECT_NE(ProcessStartTime(DWORD(client)), 0u) << "the client died";
}

// A HotSync that has to start the mail client leaves it running, but not holding the HotSync's
// output: "HotSync.exe /S | cat" ends when the HotSync does.
TEST_F(MailClientBesideHotSyncTest, ClientStartedByAHotSyncLeavesItsOutputAlone) {
  ASSERT_FALSE(mail::IsClientRunning());
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  const std::string program = HotSyncProgram();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("/S"), nullptr};
  pid_t hotsync = 0;
  ASSERT_EQ(posix_spawn(&hotsync, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);

  // Read what the HotSync prints until the pipe's end, or until the HotSync has been gone a while.
  std::string printed;
  bool endOfOutput = false;
  int status = 0;
  bool exited = false;
  std::chrono::steady_clock::time_point gone;
  while (!endOfOutput && (!exited || std::chrono::steady_clock::now() < gone + std::chrono::seconds(10))) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0) printed.append(buffer, size_t(n));
      endOfOutput = n == 0;
    }
    if (!exited && waitpid(hotsync, &status, WNOHANG) == hotsync) {
      exited = true;
      gone = std::chrono::steady_clock::now();
    }
  }
  close(pipeFds[0]);
  if (!exited) waitpid(hotsync, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
  ASSERT_FALSE(StartedClients().empty()) << "the HotSync did not start the client";
  EXPECT_TRUE(mail::IsClientRunning()) << "the client runs on after the HotSync";
  EXPECT_TRUE(endOfOutput) << "the output stays open after the HotSync ended:\n" << printed;
}

}  // namespace
}  // namespace qm::testing
