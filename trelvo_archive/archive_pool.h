// Work on several threads with results taken in order: the groups of a run.
#ifndef TRELVO_ARCHIVE_POOL_H
#define TRELVO_ARCHIVE_POOL_H

#include <cstddef>
#include <functional>
#include <vector>

namespace archive {

// Runs work(i) for every i from 0 to count - 1 on jobs threads (at least one), each thread
// taking the next i as it gets free, and calls report(i) on the calling thread for each i in
// order, as soon as work(i) and every work before it are done. An exception that leaves a
// work stops the taking of new ones and is thrown here once the threads are joined. Until it
// finds no work left, each thread counts as a job of the reading library's thread budget
// (Trelvo::thread_jobs), so that with a budget of jobs the library starts no helper thread
// beside them.
void run_in_order(std::size_t count, unsigned jobs, const std::function<void(std::size_t)> &work,
                  const std::function<void(std::size_t)> &report);

// run_in_order with a stage between a work and its report: finish, on one thread of its own,
// gets every i whose work is done and not yet finished, in increasing order, in one call (the
// works that end while it is busy with one batch make the next), and report(i) comes only after
// the finish that held i. The finishing thread waits on the disk rather than computes: it is no
// job of the thread budget, so that the workers go on computing while it waits. An exception
// that leaves finish stops the run as one of a work does. An empty finish is none.
void run_in_order(std::size_t count, unsigned jobs, const std::function<void(std::size_t)> &work,
                  const std::function<void(const std::vector<std::size_t> &)> &finish,
                  const std::function<void(std::size_t)> &report);

// The processors this process may run on (at least 1), as the reading library counts them.
unsigned usable_processors();

} // namespace archive

#endif
