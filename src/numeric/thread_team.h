// A team of threads that lives inside one call: started by a TeamScope, joined when the scope
// ends, so no thread outlives the call that started it. Work is split into independent pieces
// (rows, columns, strands, tiles, folds); which thread takes a piece never changes a sum, so
// every result has the bits of the single-threaded run whatever the team's size.
//
// A thread that cannot be started is simply not a member: the team runs with fewer. Members
// never allocate from the library's choke point and never throw.
#pragma once

#include <atomic>
#include <cstddef>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace lx {

// Threads a call may use: LATENTIX_THREADS when it holds an integer >= 1, otherwise the number
// of processors in the process's affinity mask; at least 1.
int ThreadBudget();

// Elements of work (matrix cells) per member below which a job stays on fewer members: a job
// of w cells uses at most w / grain members, so small problems stay on the calling thread.
// LATENTIX_GRAIN (an integer >= 1) replaces the default of 32768, so tests can run small
// problems on many threads (LATENTIX_GRAIN=1 splits every job).
std::size_t ParallelGrain();

// Test hooks. SetThreadBudgetForTesting(k > 0) replaces ThreadBudget(); 0 restores it.
// SetParallelGrainForTesting(g > 0) replaces the grain (1 splits every job); 0 restores it.
// SetThreadStartLimitForTesting(k >= 0) lets only k worker starts of each team succeed, as if
// the system refused the rest; -1 restores normal starts.
void SetThreadBudgetForTesting(int threads);
void SetParallelGrainForTesting(std::size_t grain);
void SetThreadStartLimitForTesting(int starts);

class Team {
public:
    // The calling thread is member 0; up to members - 1 workers are started when the first job
    // is offered, so a call none of whose jobs is worth splitting starts no thread.
    explicit Team(int members);
    ~Team();
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    // The members asked for until the first job, then those that came up (the caller and the
    // workers the system started).
    int size() const { return size_; }
    // Whether the workers were started (a job was offered to the team).
    bool started() const { return started_; }

    // Offers job(member, size) to the team: the caller runs it as member 0, and each worker that
    // comes free while the job is open runs it once, as its own member. Returns when the
    // caller's run has returned and every worker that joined has finished. A worker the system
    // holds up may join late or not at all, so a job must get all its work done whichever
    // members run it: members take pieces of work from a shared counter (ForChunks), never
    // shares fixed in advance.
    template <typename Job>
    void Run(Job& job) {
        RunErased(&Invoke<Job>, &job);
    }

    // The loop a worker thread runs until the team ends (its start routine's only call).
    static void WorkerMain(Team* team);

private:
    using Entry = void (*)(void* job, int member, int size);
    template <typename Job>
    static void Invoke(void* job, int member, int size) {
        (*static_cast<Job*>(job))(member, size);
    }
    void RunErased(Entry entry, void* job);
    void Start();

    int size_ = 1;
    bool started_ = false;
    Entry entry_ = nullptr;
    void* job_ = nullptr;
    std::atomic<unsigned> generation_{0};  // the latest job offered
    std::atomic<unsigned> open_{0};        // the generation of the open job; 0: none
    std::atomic<long> entered_{0}, exited_{0};  // workers' joins and leaves, all jobs together
    std::atomic<int> arrived_{0};               // workers up while the team forms
    std::atomic<bool> stop_{false};
    static constexpr int kMaxMembers = 64;
#if defined(_WIN32)
    void* handles_[kMaxMembers] = {};
#else
    pthread_t threads_[kMaxMembers] = {};
#endif
};

// The team whose TeamScope this thread owns, or nullptr (a member at work has none, and no
// TeamScope starts a team in a member, so work run by a member stays on its thread).
Team* CurrentTeam();

// Makes a team for a job of `work` cells the current one, unless this thread already has one
// (then that team serves) or the job is small (then the job stays on the calling thread).
class TeamScope {
public:
    explicit TeamScope(double work);
    // The same with at most maxMembers threads (0: the thread budget). maxMembers == 1 keeps
    // everything under the scope on the calling thread: no TeamScope inside starts a team.
    TeamScope(double work, int maxMembers);
    ~TeamScope();
    TeamScope(const TeamScope&) = delete;
    TeamScope& operator=(const TeamScope&) = delete;

private:
    Team* team_ = nullptr;
    void* slot_ = nullptr;  // this thread's entry in the table of team threads
    alignas(Team) unsigned char storage_[sizeof(Team)];
};

// Members worth using for a sweep of `work` cells on the current team: 1 without a team. A
// sweep takes a member per 8 grains (2 MB of X by default), a team forms at 2 grains:
// whole folds are worth threads where single sweeps of the same data are not.
int MembersFor(double work);

// Runs piece(begin, end) over count items cut into chunks of `chunk` items (the last may be
// shorter), which the members of the current team (as many as `work` cells are worth) take one
// at a time as they come free; on the calling thread alone when one member is worth it. A member
// that the system holds up delays only the chunk in its hands, not a share fixed in advance.
// Pieces run concurrently and must write disjoint data.
template <typename Piece>
void ForChunks(std::size_t count, std::size_t chunk, double work, Piece piece) {
    const int parts = MembersFor(work);
    if (chunk == 0) chunk = 1;
    if (parts <= 1 || count <= chunk) {
        piece(std::size_t{0}, count);
        return;
    }
    const std::size_t chunks = (count + chunk - 1) / chunk;
    std::atomic<std::size_t> next{0};
    auto job = [&](int member, int) {
        if (member >= parts) return;
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= chunks) return;
            const std::size_t begin = k * chunk;
            piece(begin, count - begin < chunk ? count : begin + chunk);
        }
    };
    CurrentTeam()->Run(job);
}

// A chunk size for count items on the current team: about four chunks per member worth using,
// a multiple of align and at least `least` items.
std::size_t ChunkFor(std::size_t count, std::size_t align, std::size_t least, double work);

}  // namespace lx
