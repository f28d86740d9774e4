// Windows and messages. The window table is shared by every process of the machine
// ("<root>/session/windows" under "windows.lock"); classes, procedures and thread queues are this
// process's own. Posts to another process's window go to its queue file
// ("<root>/session/queue-<pid>-<start time>"), which its message loop drains.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/win32/dialog_internal.h"
#include "platform/win32/win32.h"

namespace {

// ---- the shared table -------------------------------------------------------------------

struct Entry {
  uintptr_t handle = 0;
  // The pid together with the start time names the owning process. The system can hand an ended
  // process's pid to a new one, so WithTable checks both before it keeps an entry.
  DWORD pid = 0;
  uint64_t startTime = 0;
  DWORD tid = 0;
  uintptr_t owner = 0;
  bool visible = false;
  bool iconic = false;
  bool child = false;
  uintptr_t lastPopup = 0;
  RECT rect{};
  std::string className;
  std::string title;
  // A repaint asked for and not yet made: 0 none, 1 without erasing the background, 2 with.
  int paint = 0;
};

// The parsed form of the shared file. Each access builds a fresh Table and drops it afterwards, so
// nothing taken from it by pointer outlasts that access.
struct Table {
  uintptr_t next = 0x10010;
  uintptr_t foreground = 0;
  std::vector<Entry> entries;  // creation order

  // The pointer leads into the vector, so adding or erasing an entry can invalidate it. Handle 0
  // finds nothing, which lets callers pass an absent owner or popup without a test of their own.
  Entry* Find(uintptr_t handle) {
    for (Entry& e : entries)
      if (e.handle == handle && handle != 0) return &e;
    return nullptr;
  }
};

HWND ToHwnd(uintptr_t handle) { return reinterpret_cast<HWND>(handle); }
uintptr_t FromHwnd(HWND window) { return reinterpret_cast<uintptr_t>(window); }

// The field order here and in ParseLine must stay the same. WithTable also compares this text with
// what it read to decide whether to write, so equal tables must give equal text.
std::string Serialize(const Table& table) {
  std::ostringstream out;
  out << "next\t" << table.next << "\nforeground\t" << table.foreground << "\n";
  for (const Entry& e : table.entries) {
    out << "window\t" << e.handle << "\t" << e.pid << "\t" << e.startTime << "\t" << e.tid << "\t" << e.owner
        << "\t" << e.visible << "\t" << e.iconic << "\t" << e.child << "\t" << e.lastPopup << "\t"
        << e.rect.left << "\t" << e.rect.top << "\t" << e.rect.right << "\t" << e.rect.bottom << "\t"
        << qm::EscapeField(e.className) << "\t" << qm::EscapeField(e.title);
    // The repaint field is written only when one is pending, which is why ParseLine takes 16
    // fields or 17.
    if (e.paint) out << "\t" << e.paint;
    out << "\n";
  }
  return out.str();
}

// One line of the table file; throws std::logic_error for a number that does not read.
void ParseLine(const std::string& line, Table* table) {
  std::vector<std::string> f;
  std::istringstream parts(line);
  std::string part;
  while (std::getline(parts, part, '\t')) f.push_back(part);
  if (f.size() == 2 && f[0] == "next") table->next = std::stoull(f[1]);
  if (f.size() == 2 && f[0] == "foreground") table->foreground = std::stoull(f[1]);
  if ((f.size() == 16 || f.size() == 17) && f[0] == "window") {
    Entry e;
    e.handle = std::stoull(f[1]);
    e.pid = DWORD(std::stoul(f[2]));
    e.startTime = std::stoull(f[3]);
    e.tid = DWORD(std::stoul(f[4]));
    e.owner = std::stoull(f[5]);
    e.visible = f[6] == "1";
    e.iconic = f[7] == "1";
    e.child = f[8] == "1";
    e.lastPopup = std::stoull(f[9]);
    e.rect = {LONG(std::stol(f[10])), LONG(std::stol(f[11])), LONG(std::stol(f[12])), LONG(std::stol(f[13]))};
    e.className = qm::UnescapeField(f[14]);
    e.title = qm::UnescapeField(f[15]);
    if (f.size() == 17) e.paint = std::stoi(f[16]);
    // The entry is added after its last number has been read, so a line that throws halfway leaves
    // no partly filled window behind.
    table->entries.push_back(std::move(e));
  }
}

// Every process reads this table: a damaged line is skipped rather than stopping them all, and
// handles handed out later never repeat one still in the table.
Table ParseTable(const std::string& text) {
  Table table;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    try {
      ParseLine(line, &table);
    } catch (const std::logic_error&) {
    }
  }
  // Guards against a missing or damaged "next" line. If the counter fell back to 0x10010 while a
  // window 0x10018 is listed, it is raised to 0x1001C.
  for (const Entry& e : table.entries) table.next = std::max(table.next, e.handle + 4);
  return table;
}

// A file that does not exist reads as an empty string, so the first use of a session parses as an
// empty table.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file whole; false (errno telling why, when it knows) if the old one stays.
bool WriteHostFile(const std::string& path, const std::string& bytes) {
  // The new content goes to a neighbouring file and is renamed over the old one, so a reader finds
  // either the old bytes or the new, not a part. The temporary name is fixed, so callers must hold
  // a lock that keeps other writers out.
  std::string temp = path + ".new";
  // A stream can fail without setting errno. Clearing it first keeps a stale value from being
  // taken for the cause; WithTable turns a remaining 0 into ERROR_WRITE_FAULT.
  errno = 0;
  bool ok;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so a full disk shows up in the test below and not after the
    // rename.
    out.close();
    ok = !out.fail();
  }
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // unlink may overwrite errno, and the caller needs the cause of the first failure.
    const int err = errno;
    unlink(temp.c_str());
    errno = err;
  }
  return ok;
}

// An exclusive lock between processes, and also between threads of one process, as each object
// opens the file anew and flock treats each opening as a separate holder. Taking the same path
// twice in one thread therefore blocks for good.
class FileLock {
 public:
  // O_CLOEXEC matters because a flock lasts while a copy of its descriptor is open: a started
  // program that inherited it would keep the lock after this object is gone. When the open fails,
  // fd() is -1.
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Runs `change` on the table under its lock, after dropping the windows of ended processes;
// the table is written back when anything changed. When that write fails the change is lost:
// *writeError (if given) gets the Win32 error, else it stays ERROR_SUCCESS.
template <typename Fn>
auto WithTable(Fn change, DWORD* writeError = nullptr) {
  std::string folder = qm::SessionFolder();
  // The lock is on a file of its own because WriteHostFile replaces the table by rename. A lock on
  // the table itself would stay with the old file while the next process locked the new one.
  FileLock lock(folder + "/windows.lock");
  std::string path = folder + "/windows";
  std::string before = ReadHostFile(path);
  Table table = ParseTable(before);
  std::erase_if(table.entries, [](const Entry& e) { return !qm::IsProcessAlive(e.pid, e.startTime); });
  // Runs after the dead entries are dropped, so `change` sees a foreground that is either 0 or a
  // listed window.
  if (table.foreground && !table.Find(table.foreground)) table.foreground = 0;
  auto result = change(table);
  std::string after = Serialize(table);
  if (writeError) *writeError = ERROR_SUCCESS;
  // An unchanged table costs no write. The first use does write, since even an empty table
  // serializes to its two header lines: next 65552 (0x10010) and foreground 0.
  if (after != before && !WriteHostFile(path, after) && writeError) {
    const DWORD mapped = qm::Win32ErrorFromErrno(errno);
    *writeError = mapped != ERROR_SUCCESS ? mapped : DWORD(ERROR_WRITE_FAULT);
  }
  return result;
}

// Reads without changing (dead entries are still left out of the answer).
template <typename Fn>
auto ReadTable(Fn read) {
  // `read` must return values or copies, because the table is destroyed before the caller gets the
  // result. The file can still be rewritten here when ended processes had windows in it.
  return WithTable([&](Table& table) { return read(table); });
}

// ---- this process ---------------------------------------------------------------------------

struct Sent {
  MSG message;
  std::promise<LRESULT> result;
};

struct ThreadQueue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<Sent>> sent;
  // Quitting is a flag and not an entry in `posted`, so TakeMessage can report it after the posted
  // messages that match the filter.
  bool quit = false;
  int quitCode = 0;
};

struct ClassInfo {
  std::string name;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
};

// `mutex` guards the maps and is not recursive. Window procedures must run with it released, since
// they call back into functions that lock it.
struct Local {
  std::mutex mutex;
  // One condition serves all threads, so every arrival uses notify_all; waking a single thread
  // could wake one whose queue is still empty.
  std::condition_variable arrived;
  std::map<std::string, ClassInfo> classes;                // by upper-case name
  std::map<uintptr_t, std::pair<WNDPROC, DWORD>> windows;  // our windows: procedure, thread
  std::map<DWORD, ThreadQueue> queues;
  bool resetRegistered = false;
};

void RegisterBuiltInClasses(Local& l) { l.classes["#32770"] = {"#32770", DefWindowProc, nullptr}; }

Local& Me() {
  // Created once on first use and not deleted, so threads still running while the process exits
  // can go on using it.
  static Local* local = [] {
    auto* l = new Local;
    RegisterBuiltInClasses(*l);
    // A new machine starts with no windows, classes or queued messages.
    qm::OnMachineChanged([l] {
      std::lock_guard<std::mutex> lock(l->mutex);
      l->classes.clear();
      l->windows.clear();
      l->queues.clear();
      RegisterBuiltInClasses(*l);
    });
    return l;
  }();
  return *local;
}

// Read once and kept. The same value goes into this process's window entries and its queue file
// name, which is how a poster that knows only the entry arrives at the right file.
uint64_t MyStartTime() {
  static uint64_t start = qm::ProcessStartTime(GetCurrentProcessId());
  return start;
}

// A process's queue file. Only a poster makes the session folder; a look at one's own queue need
// not, as nothing can be in it before someone posted.
std::string QueueFile(DWORD pid, uint64_t startTime, bool makeFolder) {
  // The start time keeps a new process that was given a reused pid from reading messages meant for
  // the earlier one: pid 412 started at 9000 reads queue-412-9000, not queue-412-5000.
  return (makeFolder ? qm::SessionFolder() : qm::SessionFolderName()) + "/queue-" + std::to_string(pid) +
         "-" + std::to_string(startTime);
}

MSG MakeMessage(uintptr_t window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = ToHwnd(window);
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  // For a message from another process this is the time it was drained from the queue file, as the
  // file does not carry the time of posting.
  m.time = GetTickCount();
  return m;
}

// Moves messages other processes posted to us into our threads' queues. Every look at a message
// loop comes here, so the usual answer (nothing posted) costs one look at the queue file.
void DrainProcessQueue() {
  const std::string path = QueueFile(GetCurrentProcessId(), MyStartTime(), false);
  struct stat st {};
  // This look takes no lock. A post that lands just after it is found on the next look, which
  // GetMessage makes about every 10 ms.
  if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return;
  std::string text;
  {
    // The queue file can be its own lock because it is emptied in place and not replaced. Reading
    // and emptying happen under one lock, so a post cannot fall between them and be lost.
    FileLock lock(path);
    text = ReadHostFile(path);
    // If emptying fails, the messages stay in the file and are not delivered now; delivering them
    // would bring them again on the next look.
    if (ftruncate(lock.fd(), 0) != 0) return;
  }
  Local& l = Me();
  std::lock_guard<std::mutex> guard(l.mutex);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    uintptr_t window = 0;
    UINT message = 0;
    unsigned long long wParam = 0;
    long long lParam = 0;
    // Must match the format PostMessage writes. A line without all four numbers is skipped and the
    // rest are still delivered.
    if (sscanf(line.c_str(), "%zu %u %llu %lld", &window, &message, &wParam, &lParam) != 4) continue;
    auto it = l.windows.find(window);
    if (it == l.windows.end()) continue;  // destroyed meanwhile
    l.queues[it->second.second].posted.push_back(
        MakeMessage(window, message, WPARAM(wParam), LPARAM(lParam)));
  }
  l.arrived.notify_all();
}

// Window 0 accepts messages for any window, and limits 0 and 0 accept any message. Otherwise both
// limits are included: 256 to 264 lets 264 through and stops 265.
bool InFilter(const MSG& m, uintptr_t window, UINT low, UINT high) {
  if (window && FromHwnd(m.hwnd) != window) return false;
  return (low == 0 && high == 0) || (m.message >= low && m.message <= high);
}

// Handles the messages other threads sent to this one. Caller holds `lock` on Me().mutex.
void HandleSent(std::unique_lock<std::mutex>& lock, ThreadQueue*& queue) {
  Local& l = Me();
  DWORD me = GetCurrentThreadId();
  while (!l.queues[me].sent.empty()) {
    std::shared_ptr<Sent> sent = l.queues[me].sent.front();
    // Taken off the queue before the procedure runs. A sender that no longer finds its request
    // there knows it is being handled and goes on waiting.
    l.queues[me].sent.pop_front();
    // The window may have been destroyed since the message was sent. The sender then gets 0, as it
    // must get some answer to stop waiting.
    auto it = l.windows.find(FromHwnd(sent->message.hwnd));
    WNDPROC proc = it == l.windows.end() ? nullptr : it->second.first;
    // The procedure may create windows, post or send, all of which lock the mutex. Other threads
    // can change the queues meanwhile, so the loop looks up l.queues[me] afresh each time round.
    lock.unlock();
    LRESULT result =
        proc ? proc(sent->message.hwnd, sent->message.message, sent->message.wParam, sent->message.lParam)
             : 0;
    sent->result.set_value(result);
    lock.lock();
  }
  // Set only now, after the last unlock, because a machine change while a procedure ran may have
  // cleared the map and made an earlier pointer invalid.
  queue = &l.queues[me];
}

// One look at this thread's queue: true when a message was found (and removed with `remove`).
bool TakeMessage(MSG* out, uintptr_t window, UINT low, UINT high, bool remove,
                 std::unique_lock<std::mutex>& lock) {
  ThreadQueue* queue = nullptr;
  // Sent messages are handled on each look, whatever the filter, so a thread that waits for one
  // kind of message still answers other threads.
  HandleSent(lock, queue);
  for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
    if (!InFilter(*it, window, low, high)) continue;
    *out = *it;
    if (remove) queue->posted.erase(it);
    return true;
  }
  // Reached when no posted message matches, so messages posted before or after PostQuitMessage
  // come out first. A filter whose range leaves out WM_QUIT leaves the flag set.
  if (queue->quit && ((low == 0 && high == 0) || (WM_QUIT >= low && WM_QUIT <= high))) {
    *out = MakeMessage(0, WM_QUIT, WPARAM(queue->quitCode), 0);
    // Clearing the flag makes WM_QUIT come out once. A peek without removal keeps it for the next
    // call.
    if (remove) queue->quit = false;
    return true;
  }
  return false;
}

void PostToThread(DWORD tid, const MSG& message) {
  Local& l = Me();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.queues[tid].posted.push_back(message);
  l.arrived.notify_all();
}

// Window timers of this thread that have come due become posted WM_TIMER messages.
void QueueDueTimers() {
  // The due messages are collected before the mutex is taken, as PostToThread locks it for each
  // one.
  for (const MSG& m : qm::detail::DueTimerMessages()) PostToThread(GetCurrentThreadId(), m);
}

}  // namespace

namespace qm::detail {

// Replaces the procedure of one window and returns the former one, or null if this process has no
// such window. Sends and dispatches look the procedure up each time, so the change takes effect
// from the next message.
WNDPROC SetWindowProcedure(HWND window, WNDPROC proc) {
  std::lock_guard<std::mutex> lock(Me().mutex);
  auto it = Me().windows.find(FromHwnd(window));
  if (it == Me().windows.end()) return nullptr;
  WNDPROC old = it->second.first;
  it->second.first = proc;
  return old;
}

WNDPROC GetWindowProcedure(HWND window) {
  std::lock_guard<std::mutex> lock(Me().mutex);
  auto it = Me().windows.find(FromHwnd(window));
  return it == Me().windows.end() ? nullptr : it->second.first;
}

}  // namespace qm::detail

// ---- classes and windows ------------------------------------------------------------------

ATOM RegisterClass(const WNDCLASS* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Local& l = Me();
  std::lock_guard<std::mutex> lock(l.mutex);
  // Classes are found regardless of case, so "Main" and "MAIN" collide. The spelling given first
  // is kept in the entry and is what GetClassName later reports.
  std::string key = qm::ToUpperCp1252(windowClass->lpszClassName);
  if (l.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  l.classes[key] = {windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hInstance};
  // The count already includes the new class and the built-in one, so the first registration gives
  // 0xC000 + 2 = 0xC002. Zero stays the sign of failure.
  return ATOM(0xC000 + l.classes.size());
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
  if (!className) return FALSE;
  std::string key = qm::ToUpperCp1252(className);
  Local& l = Me();
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    if (!l.classes.count(key)) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return FALSE;
    }
  }
  DWORD me = GetCurrentProcessId();
  // The mutex is released during this look, as it waits for a file lock other processes may hold.
  // Windows in other processes do not count, since classes belong to one process.
  bool inUse = ReadTable([&](Table& t) {
    for (const Entry& e : t.entries)
      if (e.pid == me && qm::ToUpperCp1252(e.className) == key) return true;
    return false;
  });
  if (inUse) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(l.mutex);
  l.classes.erase(key);
  return TRUE;
}

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance,
                        parameter);
}

// The window goes into the shared table first, which gives it a handle, then into this process's
// procedure map, and then gets WM_CREATE. The procedure can therefore use its own handle while
// handling that message.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  Local& l = Me();
  ClassInfo info;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    auto it = className ? l.classes.find(qm::ToUpperCp1252(className)) : l.classes.end();
    if (it == l.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // A copy, so the mutex need not be held during the table access and the call to the procedure.
    info = it->second;
  }
  Entry entry;
  entry.pid = GetCurrentProcessId();
  entry.startTime = MyStartTime();
  entry.tid = GetCurrentThreadId();
  entry.owner = FromHwnd(parent);
  entry.visible = style & WS_VISIBLE;
  entry.iconic = style & WS_MINIMIZE;
  entry.child = style & WS_CHILD;
  // A default x also discards the given y, and a default width the given height. The rectangle
  // then stores edges, not sizes: x 10 and width 640 give left 10 and right 650.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  entry.rect = {x, y, x + width, y + height};
  entry.className = info.name;
  entry.title = windowName ? windowName : "";
  DWORD writeError = ERROR_SUCCESS;
  uintptr_t handle = WithTable(
      [&](Table& t) {
        entry.handle = t.next;
        t.next += 4;
        t.entries.push_back(entry);
        // Looked up after the push_back, which may move the entries and make an earlier pointer
        // invalid. Without an owner the handle is 0 and nothing is found.
        if (Entry* owner = t.Find(entry.owner)) owner->lastPopup = entry.handle;
        if (entry.visible && !entry.child) t.foreground = entry.handle;
        return entry.handle;
      },
      &writeError);
  // The entry did not reach the file, so the handle means nothing to anyone. Returning here keeps
  // it out of the local map and spares the procedure a WM_CREATE.
  if (writeError != ERROR_SUCCESS) {
    SetLastError(writeError);
    return nullptr;
  }
  WNDPROC proc = info.proc ? info.proc : DefWindowProc;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    l.windows[handle] = {proc, entry.tid};
  }
  qm::MarkInputIdle();
  // The values follow the field order of CREATESTRUCT, with height before width and y before x.
  CREATESTRUCT create{parameter, instance, menu,        parent,     height,    width,
                      y,         x,        LONG(style), windowName, className, exStyle};
  // A procedure refuses the window by returning -1. It is then taken down the normal way, so the
  // same procedure also receives WM_DESTROY.
  if (proc(ToHwnd(handle), WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(ToHwnd(handle));
    return nullptr;
  }
  return ToHwnd(handle);
}

// Destroys the owned windows first, then tells the procedure, then removes the table entry and at
// last the local one. WM_DESTROY arrives while the window is still listed, so its handler can
// still read the title or position.
BOOL DestroyWindow(HWND window) {
  if (qm::detail::IsLocalWindow(window)) return qm::detail::LocalDestroyWindow(window);
  uintptr_t handle = FromHwnd(window);
  DWORD me = GetCurrentProcessId();
  std::vector<uintptr_t> owned;
  DWORD owner = ReadTable([&](Table& t) -> DWORD {
    Entry* e = t.Find(handle);
    if (!e) return 0;
    // Owned windows of other processes are passed over, as destroying them from here would end in
    // ERROR_ACCESS_DENIED.
    for (const Entry& other : t.entries)
      if (other.owner == handle && other.pid == me) owned.push_back(other.handle);
    return e->pid;
  });
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (owner != me) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Done outside ReadTable because each call locks the table itself. The handles were copied out
  // for that reason.
  for (uintptr_t o : owned) DestroyWindow(ToHwnd(o));
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(Me().mutex);
    auto it = Me().windows.find(handle);
    if (it != Me().windows.end()) proc = it->second.first;
  }
  if (proc) proc(window, WM_DESTROY, 0, 0);
  DWORD writeError = ERROR_SUCCESS;
  WithTable(
      [&](Table& t) {
        std::erase_if(t.entries, [&](const Entry& e) { return e.handle == handle; });
        if (t.foreground == handle) t.foreground = 0;
        // Owners that remembered this window as their last popup forget it, so GetLastActivePopup
        // falls back to the owner.
        for (Entry& e : t.entries)
          if (e.lastPopup == handle) e.lastPopup = 0;
        return 0;
      },
      &writeError);
  // When the removal could not be written, the window is still listed, so its procedure stays
  // registered too and the two records agree.
  if (writeError != ERROR_SUCCESS) {
    SetLastError(writeError);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Me().mutex);
  Me().windows.erase(handle);
  return TRUE;
}

// A null argument matches anything. The class is compared without regard to case and the title
// exactly; among several matches the one created first wins.
HWND FindWindow(LPCSTR className, LPCSTR windowName) {
  return ReadTable([&](Table& t) -> HWND {
    for (const Entry& e : t.entries) {
      if (e.child) continue;
      if (className && qm::CompareNoCaseCp1252(e.className, className) != 0) continue;
      if (windowName && e.title != windowName) continue;
      return ToHwnd(e.handle);
    }
    return nullptr;
  });
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (!callback) return FALSE;
  // The handles are collected first so that the callback runs without the table lock and may
  // itself call window functions. A window destroyed during the loop can therefore still be passed
  // to it.
  std::vector<uintptr_t> handles = ReadTable([](Table& t) {
    std::vector<uintptr_t> list;
    for (const Entry& e : t.entries)
      if (!e.child) list.push_back(e.handle);
    return list;
  });
  for (uintptr_t h : handles)
    if (!callback(ToHwnd(h), lParam)) break;
  return TRUE;
}

namespace {

// A copy of a live window's entry; false (ERROR_INVALID_WINDOW_HANDLE) when there is none.
bool Lookup(HWND window, Entry* out) {
  bool found = ReadTable([&](Table& t) {
    Entry* e = t.Find(FromHwnd(window));
    if (e) *out = *e;
    return e != nullptr;
  });
  if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return found;
}

// Changes a live window's entry; false (ERROR_INVALID_WINDOW_HANDLE) when there is none, or
// false with the write's error when the table could not be written back.
template <typename Fn>
bool ChangeEntry(HWND window, Fn change) {
  DWORD writeError = ERROR_SUCCESS;
  bool found = WithTable(
      [&](Table& t) {
        Entry* e = t.Find(FromHwnd(window));
        if (e) change(*e);
        return e != nullptr;
      },
      &writeError);
  if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  if (found && writeError != ERROR_SUCCESS) SetLastError(writeError);
  return found && writeError == ERROR_SUCCESS;
}

int CopyText(const std::string& text, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // `size` includes the terminating zero, the returned length does not: "Hello" into a buffer of 4
  // gives "Hel" and returns 3.
  size_t n = std::min(text.size(), size_t(size - 1));
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return int(n);
}

}  // namespace

int GetWindowText(HWND window, LPSTR buffer, int size) {
  if (qm::detail::IsLocalWindow(window))
    return int(
        qm::detail::LocalSendMessage(window, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buffer)));
  // Emptied before the lookup, so a caller that ignores the result finds an empty string and not
  // old bytes. The title comes from the table, so windows of other processes are read without
  // sending them a message.
  if (buffer && size > 0) buffer[0] = '\0';
  Entry e;
  return Lookup(window, &e) ? CopyText(e.title, buffer, size) : 0;
}

int GetWindowTextLength(HWND window) {
  if (qm::detail::IsLocalWindow(window))
    return int(qm::detail::LocalSendMessage(window, WM_GETTEXTLENGTH, 0, 0));
  Entry e;
  return Lookup(window, &e) ? int(e.title.size()) : 0;
}

BOOL SetWindowText(HWND window, LPCSTR text) {
  if (qm::detail::IsLocalWindow(window))
    return BOOL(qm::detail::LocalSendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
  return ChangeEntry(window, [&](Entry& e) { e.title = text ? text : ""; });
}

int GetClassName(HWND window, LPSTR buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  if (qm::detail::IsLocalWindow(window)) return CopyText(qm::detail::LocalClassName(window), buffer, size);
  Entry e;
  return Lookup(window, &e) ? CopyText(e.className, buffer, size) : 0;
}

BOOL IsWindow(HWND window) {
  if (qm::detail::IsLocalWindow(window)) return TRUE;
  Entry e;
  return window && Lookup(window, &e);
}

BOOL IsWindowVisible(HWND window) {
  if (qm::detail::IsLocalWindow(window)) return qm::detail::LocalIsVisible(window);
  Entry e;
  return Lookup(window, &e) && e.visible;
}

BOOL IsIconic(HWND window) {
  Entry e;
  return Lookup(window, &e) && e.iconic;
}

// Returns whether the window was visible before the call, not whether the call worked. An unknown
// command changes nothing and still returns that.
BOOL ShowWindow(HWND window, int command) {
  if (qm::detail::IsLocalWindow(window)) return qm::detail::LocalShowWindow(window, command);
  return WithTable([&](Table& t) -> BOOL {
    Entry* e = t.Find(FromHwnd(window));
    if (!e) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    bool wasVisible = e->visible;
    bool activate = false;
    switch (command) {
      case SW_HIDE:
        e->visible = false;
        if (t.foreground == e->handle) t.foreground = 0;
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        // Minimizing keeps the window visible in the table and leaves the foreground as it was.
        e->visible = true;
        e->iconic = true;
        break;
      case SW_SHOWNORMAL:
      case SW_SHOWMAXIMIZED:
      case SW_RESTORE:
      case SW_SHOWDEFAULT:
        e->visible = true;
        e->iconic = false;
        activate = true;
        break;
      // Unlike SW_RESTORE this leaves `iconic` alone, so a minimized window stays minimized
      // although it becomes the foreground.
      case SW_SHOW:
        e->visible = true;
        activate = true;
        break;
      case SW_SHOWNOACTIVATE:
      case SW_SHOWNA:
        e->visible = true;
        break;
      default:
        break;
    }
    if (activate && !e->child) t.foreground = e->handle;
    return wasVisible;
  });
}

BOOL SetForegroundWindow(HWND window) {
  DWORD writeError = ERROR_SUCCESS;
  bool found = WithTable(
      [&](Table& t) {
        Entry* e = t.Find(FromHwnd(window));
        if (!e) return false;
        t.foreground = e->handle;
        // The owner remembers this window, which is what GetLastActivePopup returns for the owner
        // while the window is visible.
        if (Entry* owner = t.Find(e->owner)) owner->lastPopup = e->handle;
        return true;
      },
      &writeError);
  if (!found) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  if (found && writeError != ERROR_SUCCESS) SetLastError(writeError);
  return found && writeError == ERROR_SUCCESS;
}

HWND GetForegroundWindow() {
  return ReadTable([](Table& t) { return ToHwnd(t.foreground); });
}

HWND GetLastActivePopup(HWND window) {
  return ReadTable([&](Table& t) -> HWND {
    Entry* e = t.Find(FromHwnd(window));
    if (!e) return nullptr;
    Entry* popup = t.Find(e->lastPopup);
    // The remembered popup counts only while it still exists, still belongs to this window and is
    // visible; otherwise the window itself is the answer.
    return popup && popup->owner == e->handle && popup->visible ? ToHwnd(popup->handle) : window;
  });
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  Entry e;
  bool found = Lookup(window, &e);
  if (processId) *processId = found ? e.pid : 0;
  return found ? e.tid : 0;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
  Entry e;
  if (!rect || !Lookup(window, &e)) return FALSE;
  *rect = e.rect;
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  return ChangeEntry(window, [&](Entry& e) { e.rect = {x, y, x + width, y + height}; });
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL erase) {
  // The stronger request wins: a pending 2 stays 2 when a repaint without erasing follows, and a
  // pending 1 rises to 2 when one with erasing does. The rectangle is ignored, so the request is
  // for the whole window.
  return ChangeEntry(window, [&](Entry& e) { e.paint = std::max(e.paint, erase ? 2 : 1); });
}

int qm::PendingRepaint(HWND window) {
  Entry e;
  return Lookup(window, &e) ? e.paint : 0;
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
  Entry e;
  if (!placement || !Lookup(window, &e)) return FALSE;
  *placement = {};
  placement->length = sizeof *placement;
  // Hidden is tested first, so a window both hidden and minimized reports SW_HIDE.
  placement->showCmd = !e.visible ? SW_HIDE : e.iconic ? SW_SHOWMINIMIZED : SW_SHOWNORMAL;
  placement->rcNormalPosition = e.rect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
  if (!placement) return FALSE;
  if (!ChangeEntry(window, [&](Entry& e) { e.rect = placement->rcNormalPosition; })) return FALSE;
  // Its result is the earlier visibility, so a FALSE from it is no error and is not passed on.
  ShowWindow(window, int(placement->showCmd));
  return TRUE;
}

// ---- messages -----------------------------------------------------------------------------

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (qm::detail::IsLocalWindow(window)) {
    PostToThread(qm::detail::LocalWindowThread(window),
                 MakeMessage(FromHwnd(window), message, wParam, lParam));
    return TRUE;
  }
  Entry e;
  if (!Lookup(window, &e)) return FALSE;
  MSG m = MakeMessage(e.handle, message, wParam, lParam);
  if (e.pid == GetCurrentProcessId()) {
    PostToThread(e.tid, m);
    return TRUE;
  }
  std::string path = QueueFile(e.pid, e.startTime, true);
  FileLock lock(path);
  if (lock.fd() < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Large enough for the longest line: 20 + 10 + 20 + 20 characters for the numbers, three spaces,
  // the newline and the final zero make 75.
  char line[96];
  int n = snprintf(line, sizeof line, "%zu %u %llu %lld\n", e.handle, message, (unsigned long long)wParam,
                   (long long)lParam);
  // The descriptor starts at offset 0, so it is moved to the end once the lock is held. The reader
  // empties the file under the same lock, so the end cannot shift before the write.
  lseek(lock.fd(), 0, SEEK_END);
  return write(lock.fd(), line, size_t(n)) == n;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (qm::detail::IsLocalWindow(window)) return qm::detail::LocalSendMessage(window, message, wParam, lParam);
  uintptr_t handle = FromHwnd(window);
  Local& l = Me();
  WNDPROC proc = nullptr;
  DWORD tid = 0;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    auto it = l.windows.find(handle);
    if (it != l.windows.end()) std::tie(proc, tid) = it->second;
  }
  if (!proc) {
    PostMessage(window, message, wParam, lParam);  // another process's window, or none
    return 0;
  }
  // A call on the window's own thread goes straight to the procedure. Queuing it would leave the
  // thread waiting for itself.
  if (tid == GetCurrentThreadId()) return proc(window, message, wParam, lParam);
  auto sent = std::make_shared<Sent>();
  sent->message = MakeMessage(handle, message, wParam, lParam);
  // The future is taken before the request becomes visible to the other thread, which may answer
  // it at once.
  std::future<LRESULT> result = sent->result.get_future();
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    l.queues[tid].sent.push_back(sent);
    l.arrived.notify_all();
  }
  // Waits for the owning thread's loop; gives up when the window goes away meanwhile.
  while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    std::lock_guard<std::mutex> lock(l.mutex);
    // A request still queued for a vanished window is withdrawn and answered with 0. If it is no
    // longer queued, the owning thread has taken it and will set the result, so the wait goes on.
    if (!l.windows.count(handle)) {
      auto& queue = l.queues[tid].sent;
      for (auto it = queue.begin(); it != queue.end(); ++it)
        if (*it == sent) {
          queue.erase(it);
          return 0;
        }
    }
  }
  return result.get();
}

void PostQuitMessage(int exitCode) {
  Local& l = Me();
  std::lock_guard<std::mutex> lock(l.mutex);
  ThreadQueue& queue = l.queues[GetCurrentThreadId()];
  // A second call before the flag is taken replaces the exit code: 1 and then 3 yields one WM_QUIT
  // with 3.
  queue.quit = true;
  queue.quitCode = exitCode;
  l.arrived.notify_all();
}

BOOL PeekMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!message) return FALSE;
  qm::MarkInputIdle();
  // The file and the timers are emptied into the queues before the mutex is taken, because both
  // steps lock it themselves.
  DrainProcessQueue();
  QueueDueTimers();
  std::unique_lock<std::mutex> lock(Me().mutex);
  return TakeMessage(message, FromHwnd(window), filterMin, filterMax, removeFlags & PM_REMOVE, lock);
}

BOOL GetMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (!message) return -1;
  qm::MarkInputIdle();
  while (true) {
    DrainProcessQueue();
    QueueDueTimers();
    // Locked anew in each round and released at its end, so the next DrainProcessQueue can lock
    // it. The wait below also gives it up, which lets other threads post.
    std::unique_lock<std::mutex> lock(Me().mutex);
    if (TakeMessage(message, FromHwnd(window), filterMin, filterMax, true, lock))
      return message->message == WM_QUIT ? 0 : 1;
    // Other processes' posts arrive by file: look again shortly even without a local wake-up.
    Me().arrived.wait_for(lock, std::chrono::milliseconds(10));
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* message) {
  // Messages without a window, WM_QUIT among them, have no procedure to go to and are dropped.
  if (!message || !message->hwnd) return 0;
  if (qm::detail::IsLocalWindow(message->hwnd))
    return qm::detail::LocalSendMessage(message->hwnd, message->message, message->wParam, message->lParam);
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(Me().mutex);
    // Looked up at dispatch and not at posting, so a window destroyed in between yields 0 and no
    // call to its old procedure.
    auto it = Me().windows.find(FromHwnd(message->hwnd));
    if (it != Me().windows.end()) proc = it->second.first;
  }
  return proc ? proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM, LPARAM) {
  // Closing destroys the window unless its own procedure handles WM_CLOSE without passing it on to
  // here.
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

// Gives the same name the same number in every process of the session. The number is the position
// of the name in a shared file, so lines must not be removed or reordered: the third name has
// 0xC000 + 2 = 0xC002.
UINT RegisterWindowMessage(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = qm::SessionFolder() + "/messages";
  FileLock lock(path + ".lock");
  std::istringstream in(ReadHostFile(path));
  std::string line;
  UINT id = 0xC000;
  while (std::getline(in, line)) {
    if (qm::CompareNoCaseCp1252(qm::UnescapeField(line), name) == 0) return id;
    ++id;
  }
  // Declared after the lock and so destroyed before it: the new line is flushed to the file before
  // another process can read the list and count its lines.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << qm::EscapeField(name) << "\n";
  return out ? id : 0;
}
