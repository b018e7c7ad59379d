// Every thread of the run besides the main one starts here and is stopped
// from here: by whoever started it when its work is done, and by kv_error,
// before a failure is reported, so that no thread outlives what it serves
// and none touches the output or the input after the failure.
#include <pthread.h>

#include <cstdlib>

#include "kv.h"

namespace {

// The converter's deepest frames take a few KiB; the default stack would
// reserve 8 MiB of address space, which a memory limit (ulimit -v) counts.
constexpr size_t kStackBytes = 512 * 1024;

struct owned_thread {
    pthread_t id;
    void (*run)(void*);
    void (*stop)(void*);
    void* context;
    owned_thread* next;
};

// Started and stopped on the main thread only.
owned_thread* running = nullptr;

void* run_thread(void* thread) {
    const auto* owned = static_cast<const owned_thread*>(thread);
    owned->run(owned->context);
    return nullptr;
}

// Asks the thread to end, waits until it has, and forgets it.
void stop_and_join(owned_thread* thread) {
    thread->stop(thread->context);
    pthread_join(thread->id, nullptr);
    delete thread;
}

}  // namespace

bool kv_start_thread(void (*run)(void*), void (*stop)(void*), void* context, pthread_t* id) {
    auto* thread = new owned_thread{{}, run, stop, context, running};
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setstacksize(&attributes, kStackBytes);
        started = pthread_create(&thread->id, &attributes, run_thread, thread) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        delete thread;
        return false;
    }
    running = thread;
    if (id != nullptr) *id = thread->id;
    return true;
}

void kv_stop_thread(void* context) {
    for (owned_thread** link = &running; *link != nullptr; link = &(*link)->next) {
        if ((*link)->context == context) {
            owned_thread* thread = *link;
            *link = thread->next;
            stop_and_join(thread);
            return;
        }
    }
}

void stop_every_thread() {
    while (owned_thread* thread = running) {
        running = thread->next;
        stop_and_join(thread);
    }
}
