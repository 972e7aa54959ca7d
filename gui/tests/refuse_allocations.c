/* A test helper loaded into the headless command with LD_PRELOAD: from the
 * moment a file is moved into a given folder (a rename, a no-replace rename
 * through syscall(), or a hard link whose new name lies in it), every
 * allocation fails as it does when memory has run out (malloc and its
 * kin return NULL with ENOMEM, so operator new throws std::bad_alloc).
 * With the report's folder given, that is the moment the report is in place.
 *
 *   KORVANE_REFUSE_ALLOCATIONS_AFTER_MOVE_INTO  the folder, spelled as the run
 *                                                spells the report's path
 *   KORVANE_REFUSE_ALLOCATIONS_TOLD              a file created at that moment;
 *                                                at exit it holds the number
 *                                                of allocations refused
 *
 * Memory is served by glibc's own allocator (__libc_malloc and its kin), so
 * nothing here needs dlsym's memory or recurses into itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* pointer);

static char watched[4096];
static size_t watched_len;
static const char* told_path;
static int told_fd = -1;
static volatile int refusing;
static unsigned long refused;

static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned int);
static int (*real_link)(const char*, const char*);
static int (*real_linkat)(int, const char*, int, const char*, int);
static long (*real_syscall)(long, ...);

__attribute__((constructor)) static void start(void) {
    const char* folder = getenv("KORVANE_REFUSE_ALLOCATIONS_AFTER_MOVE_INTO");
    if (folder != NULL && strlen(folder) < sizeof watched) {
        strcpy(watched, folder);
        watched_len = strlen(watched);
        while (watched_len > 1 && watched[watched_len - 1] == '/') watched[--watched_len] = '\0';
    }
    told_path = getenv("KORVANE_REFUSE_ALLOCATIONS_TOLD");
    real_rename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    real_renameat = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    real_renameat2 = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    real_link = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
    real_linkat = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    real_syscall = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
}

/* Writes the count of refusals, in decimal, into the file made when the
 * refusals began. */
__attribute__((destructor)) static void finish(void) {
    if (told_fd < 0) return;
    char digits[24];
    size_t at = sizeof digits;
    unsigned long n = refused;
    do {
        digits[--at] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (write(told_fd, digits + at, sizeof digits - at) < 0) return;
    close(told_fd);
}

static void moved_to(int result, const char* to) {
    if (result != 0 || refusing || watched_len == 0 || to == NULL) return;
    if (strncmp(to, watched, watched_len) != 0 || to[watched_len] != '/') return;
    if (strchr(to + watched_len + 1, '/') != NULL) return;
    if (told_path != NULL) told_fd = open(told_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    refusing = 1;
}

static void* refuse(void) {
    ++refused;
    errno = ENOMEM;
    return NULL;
}

void* malloc(size_t size) { return refusing ? refuse() : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return refusing ? refuse() : __libc_calloc(count, size); }
void* realloc(void* pointer, size_t size) { return refusing ? refuse() : __libc_realloc(pointer, size); }
void* memalign(size_t alignment, size_t size) { return refusing ? refuse() : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void free(void* pointer) { __libc_free(pointer); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (refusing) {
        refuse();
        return ENOMEM;
    }
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == NULL) return ENOMEM;
    *out = pointer;
    return 0;
}

int rename(const char* from, const char* to) {
    const int result = real_rename(from, to);
    moved_to(result, to);
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    const int result = real_renameat(from_dir, from, to_dir, to);
    if (to_dir == AT_FDCWD) moved_to(result, to);
    return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    const int result = real_renameat2(from_dir, from, to_dir, to, flags);
    if (to_dir == AT_FDCWD) moved_to(result, to);
    return result;
}

int link(const char* from, const char* to) {
    const int result = real_link(from, to);
    moved_to(result, to);
    return result;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    const int result = real_linkat(from_dir, from, to_dir, to, flags);
    if (to_dir == AT_FDCWD) moved_to(result, to);
    return result;
}

/* syscall() takes at most six arguments after the number, each passed as a
 * long on the platforms this helper serves. */
long syscall(long number, ...) {
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(arguments, long);
    va_end(arguments);
    const long result = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
#ifdef SYS_renameat2
    if (number == SYS_renameat2 && (int)a[2] == AT_FDCWD) moved_to(result == 0 ? 0 : -1, (const char*)a[3]);
#endif
    return result;
}
