/* SPDX-License-Identifier: Apache-2.0 */
/* A preloadable hook that keeps what a program leaves in memory it gives
 * back: every block passed to free, and the old block of a realloc that
 * moves, is copied to the file named by ECPKI_HEAP_DUMP as it is freed;
 * at exit the whole main heap (every chunk, in use or free) is copied to
 * ECPKI_HEAP_DUMP.exit. A test then searches both files for secrets.
 *
 * How the heap is found at exit: the hook makes every allocation come from
 * the one main arena (M_ARENA_MAX 1) and from the program break (an mmap
 * threshold above any block the tool makes), so the heap is the range
 * [sbrk(0) - mallinfo2().arena, sbrk(0)). That holds under qemu-user too,
 * where /proc/self/maps may not name a [heap].
 *
 * ECPKI_HEAP_DUMP_FREES=0 leaves the freed blocks out (for the test that
 * shows the exit scan sees what frees left). Nothing here allocates: the
 * copies go straight to the file. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void __libc_free(void *p);
extern void *__libc_realloc(void *p, size_t n);

static int dump_fd = -1;
static int dump_frees = 1;
static off_t dump_at = 0;
static char exit_path[4096];
static volatile int busy = 0;

static void lock(void) {
    while (__atomic_exchange_n(&busy, 1, __ATOMIC_ACQUIRE)) {
    }
}
static void unlock(void) { __atomic_store_n(&busy, 0, __ATOMIC_RELEASE); }

static void put(int fd, const void *p, size_t n, off_t at) {
    const unsigned char *b = p;
    while (n > 0) {
        const ssize_t w = pwrite(fd, b, n, at);
        if (w <= 0) return;
        b += w;
        at += w;
        n -= (size_t)w;
    }
}

__attribute__((constructor)) static void hook_start(void) {
    const char *path = getenv("ECPKI_HEAP_DUMP");
    if (path == NULL || strlen(path) + sizeof ".exit" > sizeof exit_path) return;
    const char *frees = getenv("ECPKI_HEAP_DUMP_FREES");
    dump_frees = frees == NULL || strcmp(frees, "0") != 0;
    strcpy(exit_path, path);
    strcat(exit_path, ".exit");
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    dump_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

__attribute__((destructor)) static void hook_end(void) {
    if (dump_fd < 0) return;
    lock();
    (void)ftruncate(dump_fd, dump_at);
    close(dump_fd);
    dump_fd = -1;
    const int fd = open(exit_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const struct mallinfo2 info = mallinfo2();
        const uintptr_t end = (uintptr_t)sbrk(0);
        if (info.arena > 0 && info.arena <= end) put(fd, (const void *)(end - info.arena), info.arena, 0);
        close(fd);
    }
    unlock();
}

void free(void *p) {
    if (p != NULL && dump_fd >= 0 && dump_frees) {
        lock();
        if (dump_fd >= 0) {
            const size_t n = malloc_usable_size(p);
            put(dump_fd, p, n, dump_at);
            dump_at += (off_t)n;
        }
        unlock();
    }
    __libc_free(p);
}

void *realloc(void *p, size_t n) {
    if (p == NULL || dump_fd < 0 || !dump_frees) return __libc_realloc(p, n);
    lock();
    /* The old block goes to the file before the allocator may reuse it,
     * and is kept there only if the block moved (or was freed). */
    const size_t old = malloc_usable_size(p);
    put(dump_fd, p, old, dump_at);
    void *q = __libc_realloc(p, n);
    if (q != p && (q != NULL || n == 0)) dump_at += (off_t)old;
    unlock();
    return q;
}
