// The bytes of an input, read() into a buffer that the parser reads as
// buffer[position, end). Each read fills what the buffer has free, so a frame
// costs a few calls, and a row that lies whole in the buffer is used there
// with no copy; a long row is read straight to where it is wanted.
//
// A large regular file gets more threads. Where the program converts an
// image's raw rows in slices on them, each reads its own rows where they
// lie in the file (kv_read_rows_at). Otherwise a second thread reads
// ahead, from the first row read on the main thread, so that the kernel's
// copy of the file runs on one core while the parser, the converter and the
// writes run on the other. Both threads read chunks of the file in
// order with pread(), into a ring of slots: the reader thread runs ahead,
// and the parser, rather than wait, reads its next chunk itself if nobody
// has started it, or a later one while the reader reads its own; so with
// the other core busy it does the work much as a single thread would. The parser sees the same buffer[position, end):
// moving on to the next chunk, the unread tail of the last one (less than
// one request) is copied into the headroom in front of it, so requests stay
// contiguous. A read error or the end of input is recorded with its chunk,
// and the parser meets it where a single thread would have: the same
// messages, in the same order.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kv_hooks.h"
#include "kv_internal.h"

namespace {

// A pipe this deep lets the writer run further ahead of us.
constexpr int kPipeSize = 1 << 20;

// The ring: each slot holds one chunk, after room for the unread tail of
// the largest request, which is a row used in place. Small enough to share
// the huge page that the output's batch lies in: a huge page of its own
// costs more to fault in than many a file takes to read.
constexpr size_t kSlots = 4;
constexpr size_t kHeadroom = 128 * 1024;
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kSlotBytes = kHeadroom + kChunk;

// PPM2UYVY_THREADS: 0 for automatic.
int threads_setting = 0;

// A thread for each this many bytes of a file, at most: measured on two
// cores, a second thread gains nothing on a 2.7 MB file (1280x720 RGB) and
// loses on a 2 MB one (1920x1080 grey), and gains 9% at 3.7 MB (2560x1440
// grey), 17% at 4.1 MB and 19% at 6.2 MB (1920x1080 RGB); each thread's
// start and its slice buffers cost about what a slice of this size saves.
constexpr off_t kBytesPerThread = 3 << 19;

// One read() of up to `count` bytes into `into`, going on after
// interruptions; the bytes read, or -errno.
ssize_t read_once(int fd, unsigned char* into, size_t count) {
    for (;;) {
        const ssize_t got = read(fd, into, count);
        if (got >= 0 || errno != EINTR) return got >= 0 ? got : -errno;
    }
}

// One read() on the main thread; 0 at the end of input, which it records.
size_t read_some(kv_input* input, unsigned char* into, size_t count) {
    const ssize_t got = read_once(input->fd, into, count);
    if (got < 0) fail(input, "read error: %s", std::strerror(static_cast<int>(-got)));
    input->at_end = got == 0;
    return static_cast<size_t>(got);
}

// Moves the unread bytes to the front of the buffer and reads more behind
// them. Returns false at end of input.
bool refill(kv_input* input) {
    const size_t unread = available(input);
    std::memmove(input->buffer, input->buffer + input->position, unread);
    input->position = 0;
    input->end = unread;
    // While another thread may read the rows, headers are read in small
    // pieces: what the buffer holds past them is read again there.
    constexpr size_t kHeaderPiece = 64 * 1024;
    const size_t room = read_buffer_size - unread;
    input->end += read_some(input, input->buffer + unread,
                            input->regular_file && input->threads > 1 ? std::min(room, kHeaderPiece) : room);
    return !input->at_end;
}

}  // namespace

struct read_ahead {
    struct slot {
        unsigned char* data;  // kHeadroom bytes into the slot's memory
        uint64_t chunk;       // the chunk it holds or is being read for
        bool filled;
        size_t length;
        int error;  // errno of the read that ended the chunk early, or 0
    };
    int fd;
    off_t start;  // where the input began in the file
    unsigned char* memory;
    slot slots[kSlots];
    std::mutex lock;
    std::condition_variable changed;  // a chunk was read or released, or the reader must stop
    uint64_t next_claim = 0;         // the next chunk to be read, by either thread
    uint64_t released = 0;           // chunks before this one the parser is done with
    uint64_t next_take = 0;          // the parser's next chunk
    uint64_t end_chunk = UINT64_MAX;  // no chunk from here on holds anything
    uint64_t read_end = 0;            // bytes read, from start, as far as the furthest chunk
    bool stopping = false;
    bool ended = false;     // the reader has stopped reading
    int pending_error = 0;  // met by the parser at the end of its chunk

    // Under `hold`: a chunk that may be read next into a free slot.
    bool can_claim() const { return next_claim < end_chunk && next_claim < released + kSlots; }
};

namespace {

// Claims the next chunk, reads it (without the lock) and records what came.
void read_chunk(read_ahead* ahead, std::unique_lock<std::mutex>& hold) {
    const uint64_t chunk = ahead->next_claim++;
    read_ahead::slot& slot = ahead->slots[chunk % kSlots];
    slot.chunk = chunk;
    slot.filled = false;
    hold.unlock();
    size_t length = 0;
    int error = 0;
    const off_t offset = ahead->start + static_cast<off_t>(chunk * kChunk);
    while (length < kChunk) {
        const ssize_t got = pread(ahead->fd, slot.data + length, kChunk - length, offset + static_cast<off_t>(length));
        if (got > 0) {
            length += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            error = got == 0 ? 0 : errno;
            break;
        }
    }
    hold.lock();
    slot.length = length;
    slot.error = error;
    slot.filled = true;
    if (length < kChunk) ahead->end_chunk = std::min(ahead->end_chunk, chunk + 1);
    // An empty chunk lies past the end of the file (or meets its error at
    // its start): it reads nothing, and the offset stays where the bytes end.
    if (length > 0) ahead->read_end = std::max<uint64_t>(ahead->read_end, chunk * kChunk + length);
    ahead->changed.notify_all();
}

void keep_reading(void* context) {
    auto* ahead = static_cast<read_ahead*>(context);
    std::unique_lock<std::mutex> hold(ahead->lock);
    for (;;) {
        ahead->changed.wait(hold, [&] {
            return ahead->stopping || ahead->next_claim >= ahead->end_chunk || ahead->can_claim();
        });
        if (ahead->stopping || ahead->next_claim >= ahead->end_chunk) break;
        read_chunk(ahead, hold);
    }
    ahead->ended = true;
    ahead->changed.notify_all();
}

// Stops the reader, waits until it has, then leaves the file's offset where
// a single thread would have: past what was read, so that whoever reads on
// from a shared descriptor (the next command of a shell script, on the same
// standard input) starts there, whether the run ended or failed.
void stop_reader(void* context) {
    auto* ahead = static_cast<read_ahead*>(context);
    {
        std::unique_lock<std::mutex> hold(ahead->lock);
        ahead->stopping = true;
        ahead->changed.notify_all();
        ahead->changed.wait(hold, [&] { return ahead->ended; });
    }
    lseek(ahead->fd, ahead->start + static_cast<off_t>(ahead->read_end), SEEK_SET);
}

// The CPUs free now: of those this process may run on, the ones the
// runnable threads besides this one (which /proc/loadavg counts at this
// moment) leave idle, and this one's. A thread more than that would only
// take turns with the others, and lose by it.
int cpus_free() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) return 1;
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    char text[128] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    int runnable = 0;
    // "0.12 0.34 0.56 2/345 6789": the fourth field's first number.
    if (got <= 0 || std::sscanf(text, "%*s %*s %*s %d/", &runnable) != 1 || runnable < 1) return 1;
    return std::max(1, CPU_COUNT(&cpus) - (runnable - 1));
}

// The threads `bytes` of work pay for, of `cpus` free.
int threads_paid(long long bytes, int cpus) {
    const long long paid = bytes / kBytesPerThread;
    return paid < 2 ? 1 : static_cast<int>(std::min({static_cast<long long>(cpus), paid, 0LL + kv_max_threads}));
}

// Starts the reader at the main thread's first unread byte: what the
// buffer holds past it is dropped and read again into the slots.
void start_thread(kv_input* input) {
    const off_t start = static_cast<off_t>(unread_offset(input));
    if (start < 0) return;
    // Without the memory or the thread, the main thread reads it all.
    void* memory = kv_alloc_spare_buffer(kSlots * kSlotBytes);
    if (memory == nullptr) return;
    auto* ahead = new read_ahead;
    ahead->fd = input->fd;
    ahead->start = start;
    ahead->memory = static_cast<unsigned char*>(memory);
    for (size_t i = 0; i < kSlots; ++i) ahead->slots[i] = {ahead->memory + i * kSlotBytes + kHeadroom, 0, false, 0, 0};
    if (!kv_start_thread(keep_reading, stop_reader, ahead, nullptr)) {
        kv_free_buffer(memory, kSlots * kSlotBytes);
        delete ahead;
        return;
    }
    input->ahead = ahead;
    input->largest_request = kHeadroom;
    input->position = input->end;
    input->at_end = false;
}

// Moves on to the next chunk, carrying the unread bytes of the current one
// over into its headroom; reads it here if the reader has not got to it,
// and while the reader reads it, reads the one after. False at the end of
// input; a read error, once the bytes before it are used, ends the run.
bool next_slot(kv_input* input) {
    read_ahead* ahead = input->ahead;
    if (ahead->pending_error != 0) fail(input, "read error: %s", std::strerror(ahead->pending_error));
    if (input->at_end) return false;
    const uint64_t chunk = ahead->next_take++;
    read_ahead::slot& slot = ahead->slots[chunk % kSlots];
    {
        std::unique_lock<std::mutex> hold(ahead->lock);
        while (!(slot.filled && slot.chunk == chunk)) {
            if (ahead->next_claim == chunk || ahead->can_claim()) {
                read_chunk(ahead, hold);
            } else {
                ahead->changed.wait(hold);
            }
        }
    }
    const size_t unread = available(input);
    unsigned char* start = slot.data - unread;
    if (unread > 0) std::memcpy(start, input->buffer + input->position, unread);
    // Its tail copied out, the chunk before is done with.
    {
        std::lock_guard<std::mutex> hold(ahead->lock);
        ahead->released = chunk;
        input->at_end = slot.error == 0 && ahead->end_chunk == chunk + 1;
        ahead->pending_error = slot.error;
    }
    ahead->changed.notify_all();
    input->buffer = start;
    input->position = 0;
    input->end = unread + slot.length;
    // An empty last chunk ends the input, unless an error is still to be met.
    return slot.length > 0 || ahead->pending_error != 0;
}

}  // namespace

void kv_set_threads(int threads) { threads_setting = std::clamp(threads, 0, kv_max_threads); }

// The library's one setting is the number of threads, from
// PPM2UYVY_THREADS: 1 to kv_max_threads for every regular file whatever
// its size and the load, more than the CPUs included (they take turns). It
// has no command-line options: argv is the program's.
void kv_init(int*, char**) {
    const char* threads = std::getenv("PPM2UYVY_THREADS");
    threads_setting = 0;
    if (threads == nullptr || *threads == '\0') return;
    // Decimal digits only, no sign or space; a long run of them is too many.
    int value = 0;
    const size_t digits = std::strspn(threads, "0123456789");
    if (digits > 0 && threads[digits] == '\0') {
        for (size_t i = 0; i < digits && value <= kv_max_threads; ++i) value = value * 10 + (threads[i] - '0');
    }
    char printable[kv_printable_size];
    kv_printable(threads, printable);
    if (value > kv_max_threads) {
        kv_error("PPM2UYVY_THREADS=%s is more threads than %d, the most a run uses", printable, kv_max_threads);
    }
    if (value < 1) {
        kv_error("PPM2UYVY_THREADS=%s is not a number of threads from 1 to %d (or empty, for as many as pay)",
                 printable, kv_max_threads);
    }
    kv_set_threads(value);
}

// A second thread is decided on here, and started by the program (to
// convert slices of an image) or, for images it reads row by row, by the
// first rows read (to read ahead). Until then the main thread reads the
// headers a little at a time: the rows are read where they are wanted.
void open_bytes(kv_input* input, int fd) {
    input->fd = fd;
    struct stat status {};
    const bool known = fstat(fd, &status) == 0;
    if (known && S_ISFIFO(status.st_mode)) {
        fcntl(fd, F_SETPIPE_SZ, kPipeSize);  // a deeper pipe if allowed; no matter if not
    }
    input->regular_file = known && S_ISREG(status.st_mode);
    // A file's threads as set, or as its size pays for; a pipe's as set,
    // or as each image's size pays for (kv_thread_count), of the CPUs free
    // now.
    input->cpus_free = threads_setting != 1 && known ? cpus_free() : 1;
    input->threads = threads_setting != 0    ? threads_setting
                     : input->regular_file ? threads_paid(status.st_size, input->cpus_free)
                                           : 1;
    input->read_ahead_wanted = input->regular_file && input->threads > 1;
    input->own_buffer = static_cast<unsigned char*>(kv_alloc_buffer(read_buffer_size));
    input->buffer = input->own_buffer;
    input->largest_request = read_buffer_size / 4;
}

void read_rows_here(kv_input* input) {
    if (!input->read_ahead_wanted) return;
    input->read_ahead_wanted = false;
    start_thread(input);
}

long long unread_offset(const kv_input* input) {
    if (input->ahead != nullptr) return -1;
    const off_t offset = lseek(input->fd, 0, SEEK_CUR);
    return offset < 0 ? -1 : offset - static_cast<off_t>(available(input));
}

void read_from(kv_input* input, long long offset) {
    input->position = input->end;
    input->at_end = false;
    lseek(input->fd, static_cast<off_t>(offset), SEEK_SET);
}

int kv_cpus_free(const kv_input* input) { return input->cpus_free; }

int kv_thread_count(const kv_input* input) {
    if (input->regular_file || threads_setting != 0) return input->threads;
    // The image's raw bytes, as its header gives them (each factor is
    // below 2^31, and the product of three 2^16 at most).
    const long long sample_bytes = input->max_value > 255 ? 2 : 1;
    const long long row_bytes = sample_bytes * input->depth * input->stored_columns;
    const long long bytes = row_bytes > 0 && input->rows > LLONG_MAX / row_bytes ? LLONG_MAX : row_bytes * input->rows;
    return threads_paid(bytes, input->cpus_free);
}

size_t kv_read_rows_at(const kv_file_rows& rows, size_t first, size_t count, uint8_t* into) {
    const size_t bytes = count * rows.row_bytes;
    if (kv_input* input = rows.in_order) {
        // What the buffer holds first, then read() until the rows are whole,
        // the input ends or a read fails (kv_rows_done reports it).
        size_t done = std::min(available(input), bytes);
        std::memcpy(into, input->buffer + input->position, done);
        input->position += done;
        while (done < bytes && !input->at_end && input->read_error == 0) {
            const ssize_t got = read_once(input->fd, into + done, bytes - done);
            if (got < 0) input->read_error = static_cast<int>(-got);
            input->at_end = got == 0;
            done += got > 0 ? static_cast<size_t>(got) : 0;
        }
        return done / rows.row_bytes;
    }
    size_t done = 0;
    while (done < bytes) {
        const off_t at = static_cast<off_t>(rows.first + (first * rows.row_bytes + done));
        const ssize_t got = pread(rows.fd, into + done, bytes - done, at);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return done / rows.row_bytes;
}

size_t read_directly(kv_input* input, unsigned char* into, size_t count) {
    size_t done = std::min(available(input), count);
    std::memcpy(into, input->buffer + input->position, done);
    input->position += done;
    if (input->ahead != nullptr) {
        // From the slots, one after another.
        while (done < count && next_slot(input)) {
            const size_t piece = std::min(available(input), count - done);
            std::memcpy(into + done, input->buffer + input->position, piece);
            input->position += piece;
            done += piece;
        }
        return done;
    }
    while (done < count && !input->at_end) done += read_some(input, into + done, count - done);
    return done;
}

bool read_more(kv_input* input, size_t count) {
    while (available(input) < count) {
        if (input->ahead != nullptr ? !next_slot(input) : input->at_end || !refill(input)) return false;
    }
    return true;
}

void close_bytes(kv_input* input) {
    if (read_ahead* ahead = input->ahead) {
        kv_stop_thread(ahead);
        kv_free_buffer(ahead->memory, kSlots * kSlotBytes);
        delete ahead;
    }
    kv_free_buffer(input->own_buffer, read_buffer_size);
    close(input->fd);
}
