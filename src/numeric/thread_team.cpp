#include "numeric/thread_team.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <pthread.h>
#include <sched.h>
#include <time.h>
#endif

namespace lx {
namespace {

constexpr std::size_t kDefaultGrain = 32768;  // 256 KB of doubles per member
// Inside one fit a job is a single sweep of X, over in microseconds: a member joins it only for
// at least 2 MB of X, so that waking it costs little beside its share (the grain of whole folds
// stays the smaller one).
constexpr std::size_t kSweepGrainFactor = 8;

std::atomic<int> g_budgetOverride{0};
std::atomic<std::size_t> g_grainOverride{0};
std::atomic<int> g_startLimit{-1};

// What each thread is to the teams, kept without thread-local storage (which in the Windows DLLs
// is emulated, takes a slot per load that is never returned, and frees a thread's block before the
// DLL's exit code runs): a small table of threads, each slot claimed by one thread at a time and
// read and written only by that thread. A thread holds a slot while it owns a team's scope or is
// a worker; every other thread has none and is "no team, not a member".
using ThreadKey = std::uintptr_t;

ThreadKey ThisThread() {
#if defined(_WIN32)
    return static_cast<ThreadKey>(GetCurrentThreadId());
#else
    return static_cast<ThreadKey>(pthread_self());
#endif
}

struct ThreadSlot {
    std::atomic<ThreadKey> thread{0};  // 0: free
    Team* team = nullptr;              // the team whose scope the thread owns
    bool member = false;               // the thread works as a member of a team
};

constexpr int kThreadSlots = 256;
ThreadSlot g_slots[kThreadSlots];
std::atomic<int> g_slotsInUse{0};  // slots at or past this index have never been claimed

ThreadSlot* FindSlot() {
    const ThreadKey self = ThisThread();
    const int used = g_slotsInUse.load();
    for (int k = 0; k < used; ++k)
        if (g_slots[k].thread.load() == self) return &g_slots[k];
    return nullptr;
}

// A slot for this thread, or nullptr when all are taken (the thread then works without a team).
ThreadSlot* ClaimSlot(Team* team, bool member) {
    const ThreadKey self = ThisThread();
    for (int k = 0; k < kThreadSlots; ++k) {
        ThreadKey free = 0;
        if (g_slots[k].thread.load() == 0 && g_slots[k].thread.compare_exchange_strong(free, self)) {
            int used = g_slotsInUse.load();
            while (used < k + 1 && !g_slotsInUse.compare_exchange_weak(used, k + 1)) {
            }
            g_slots[k].team = team;
            g_slots[k].member = member;
            return &g_slots[k];
        }
    }
    return nullptr;
}

void ReleaseSlot(ThreadSlot* slot) {
    slot->team = nullptr;
    slot->member = false;
    slot->thread.store(0);
}

int AffinityProcessors() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
#endif
}

// The variable `name` as a decimal integer >= 1 (surrounding blanks allowed), or 0 when unset or
// not such a number.
long PositiveFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    long value = 0;
    bool digits = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        digits = true;
        value = value * 10 + (*text - '0');
        if (value > 1000000) return 0;
    }
    while (*text == ' ' || *text == '\t') ++text;
    if (!digits || *text != '\0' || value < 1) return 0;
    return value;
}

// Spins briefly (the pieces of one pass follow one another within microseconds), gives the
// processor away a few times, then sleeps in short naps: on a busy machine a waiting member must
// not take processor time from the member doing the work; a worker that naps through a job
// simply leaves its chunks to the others.
constexpr unsigned kSpin = 4096;  // about 0.1 ms: the serial steps between two sweeps of a pass
constexpr unsigned kYields = 16;
// Windows has no sleep shorter than its timer tick (about 15 ms unless a process raised the
// resolution), far longer than a fold or a sweep. Its short nap is Sleep(0), which gives the
// rest of the time slice to any ready thread and returns at once when none is; only a wait that
// outlasts this many of those (a few milliseconds on an idle processor) sleeps a tick a round.
#if defined(_WIN32)
constexpr unsigned kShortNaps = 4096;
#endif

void Wait(unsigned& rounds) {
    ++rounds;
    if (rounds < kSpin) {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    } else if (rounds < kSpin + kYields) {
#if defined(_WIN32)
        SwitchToThread();
#else
        sched_yield();
#endif
    } else {
#if defined(_WIN32)
        Sleep(rounds < kSpin + kYields + kShortNaps ? 0 : 1);
#else
        const timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
#endif
    }
}

}  // namespace

int ThreadBudget() {
    const int forced = g_budgetOverride.load();
    if (forced > 0) return forced;
    const int fromEnvironment = static_cast<int>(PositiveFromEnvironment("LATENTIX_THREADS"));
    if (fromEnvironment > 0) return fromEnvironment;
    const int processors = AffinityProcessors();
    return processors > 0 ? processors : 1;
}

std::size_t ParallelGrain() {
    const std::size_t forced = g_grainOverride.load();
    if (forced > 0) return forced;
    const long fromEnvironment = PositiveFromEnvironment("LATENTIX_GRAIN");
    return fromEnvironment > 0 ? static_cast<std::size_t>(fromEnvironment) : kDefaultGrain;
}

void SetThreadBudgetForTesting(int threads) { g_budgetOverride.store(threads > 0 ? threads : 0); }
void SetParallelGrainForTesting(std::size_t grain) { g_grainOverride.store(grain); }
void SetThreadStartLimitForTesting(int starts) { g_startLimit.store(starts < 0 ? -1 : starts); }

#if defined(_WIN32)
static unsigned __stdcall WorkerEntry(void* argument) {
#else
static void* WorkerEntry(void* argument) {
#endif
    Team::WorkerMain(static_cast<Team*>(argument));
    return 0;
}

Team::Team(int members) { size_ = members < 1 ? 1 : members > kMaxMembers ? kMaxMembers : members; }

void Team::Start() {
    started_ = true;
    const int members = size_;
    const int limit = g_startLimit.load();
    int started = 0;
    for (int k = 1; k < members; ++k) {
        if (limit >= 0 && started >= limit) break;
#if defined(_WIN32)
        const uintptr_t handle = _beginthreadex(nullptr, 0, &WorkerEntry, this, 0, nullptr);
        if (handle == 0) break;
        handles_[k] = reinterpret_cast<void*>(handle);
#else
        if (pthread_create(&threads_[k], nullptr, &WorkerEntry, this) != 0) break;
#endif
        ++started;
    }
    size_ = started + 1;
    // Every worker takes its index before the first job, so members are numbered 1 .. started.
    unsigned rounds = 0;
    while (arrived_.load() != started) Wait(rounds);
}

Team::~Team() {
    if (!started_) return;
    stop_.store(true);
    generation_.fetch_add(1);
    for (int k = 1; k < size_; ++k) {
#if defined(_WIN32)
        HANDLE handle = static_cast<HANDLE>(handles_[k]);
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
#else
        pthread_join(threads_[k], nullptr);
#endif
    }
}

void Team::WorkerMain(Team* team) {
    // Workers take the indices 1, 2, ... in the order they come up.
    ThreadSlot* slot = ClaimSlot(nullptr, true);
    const int member = team->arrived_.fetch_add(1) + 1;
    // Without a slot the worker could not tell that it is a member; it stays out of every job.
    if (slot == nullptr) {
        unsigned rounds = 0;
        while (!team->stop_.load()) Wait(rounds);
        return;
    }
    unsigned seen = 0;
    for (;;) {
        unsigned rounds = 0;
        unsigned now;
        while ((now = team->generation_.load()) == seen) Wait(rounds);
        seen = now;
        if (team->stop_.load()) break;
        // Join, then look: a job closed before the join is left alone (its caller may be gone).
        team->entered_.fetch_add(1);
        if (team->open_.load() == now) team->entry_(team->job_, member, team->size_);
        team->exited_.fetch_add(1);
    }
    ReleaseSlot(slot);
}

void Team::RunErased(Entry entry, void* job) {
    if (!started_) Start();
    if (size_ == 1) {
        entry(job, 0, 1);
        return;
    }
    // The caller owns the team's scope, so it has a slot.
    ThreadSlot* slot = FindSlot();
    entry_ = entry;
    job_ = job;
    unsigned generation = generation_.load() + 1;
    if (generation == 0) generation = 1;  // 0 is "no job open"
    open_.store(generation);
    generation_.store(generation);
    // The caller works as member 0 and, like every member, runs its piece without a team.
    if (slot != nullptr) {
        slot->team = nullptr;
        slot->member = true;
    }
    entry(job, 0, size_);
    if (slot != nullptr) {
        slot->member = false;
        slot->team = this;
    }
    // Close the job, then wait for the workers that joined it. Leaves are read before joins:
    // every leave counted belongs to a join counted, so equal counts mean nobody is inside, and
    // a worker joining after the close sees it closed (sequentially consistent order).
    open_.store(0);
    unsigned rounds = 0;
    for (;;) {
        const long left = exited_.load();
        if (entered_.load() == left) break;
        Wait(rounds);
    }
}

Team* CurrentTeam() {
    ThreadSlot* slot = FindSlot();
    return slot != nullptr ? slot->team : nullptr;
}

static bool GrainForced() {
    return g_grainOverride.load() > 0 || PositiveFromEnvironment("LATENTIX_GRAIN") > 0;
}

static int MembersWanted(double work, double grain) {
    const double worth = work / grain;
    const int budget = ThreadBudget();
    if (worth < 2.0) return 1;
    return worth < budget ? static_cast<int>(worth) : budget;
}

TeamScope::TeamScope(double work) : TeamScope(work, 0) {}

TeamScope::TeamScope(double work, int maxMembers) {
    // A thread that owns a team, or works in one, keeps to it.
    if (FindSlot() != nullptr) return;
    if (maxMembers == 1) {
        // Marked as a member at work: scopes inside start no team.
        slot_ = ClaimSlot(nullptr, true);
        return;
    }
    int members = MembersWanted(work, static_cast<double>(ParallelGrain()));
    if (maxMembers > 1 && members > maxMembers) members = maxMembers;
    if (members <= 1) return;
    ThreadSlot* slot = ClaimSlot(nullptr, false);
    if (slot == nullptr) return;
    slot_ = slot;
    team_ = new (storage_) Team(members);
    slot->team = team_;
}

TeamScope::~TeamScope() {
    if (team_ != nullptr) team_->~Team();
    if (slot_ != nullptr) ReleaseSlot(static_cast<ThreadSlot*>(slot_));
}

int MembersFor(double work) {
    Team* team = CurrentTeam();
    if (team == nullptr) return 1;
    const double grain = static_cast<double>(ParallelGrain()) *
                         static_cast<double>(GrainForced() ? 1 : kSweepGrainFactor);
    const int wanted = MembersWanted(work, grain);
    return wanted < team->size() ? wanted : team->size();
}

std::size_t ChunkFor(std::size_t count, std::size_t align, std::size_t least, double work) {
    if (align == 0) align = 1;
    const std::size_t parts = static_cast<std::size_t>(MembersFor(work));
    std::size_t chunk = count / (4 * parts) + 1;
    if (chunk < least) chunk = least;
    chunk = (chunk + align - 1) / align * align;
    return chunk;
}

}  // namespace lx
