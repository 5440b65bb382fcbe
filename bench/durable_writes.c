/* The promise an upload makes, with no HTTP in the way: each of THREADS
 * threads writes files of SIZE bytes into DIR, each under a temporary name,
 * syncs its data, renames it into place and syncs the directory; COUNT files
 * in all. Prints the files per second.
 *
 *   durable_writes DIR COUNT THREADS SIZE PREFIX
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char* dir;
static const char* prefix;
static int count, size, dirFd;
static atomic_int next;

static void fail(const char* what) {
    perror(what);
    exit(1);
}

static void* writer(void* arg) {
    (void)arg;
    char* buf = malloc(size);
    memset(buf, 'x', size);
    char tmp[256], name[256];
    for (int i; (i = atomic_fetch_add(&next, 1)) < count;) {
        snprintf(tmp, sizeof tmp, ".tmp-%s%05d", prefix, i);
        snprintf(name, sizeof name, "%s%05d.bin", prefix, i);
        int fd = openat(dirFd, tmp, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) fail("open");
        if (write(fd, buf, size) != size) fail("write");
        if (fdatasync(fd) != 0) fail("fdatasync");
        if (close(fd) != 0) fail("close");
        if (renameat(dirFd, tmp, dirFd, name) != 0) fail("rename");
        if (fsync(dirFd) != 0) fail("fsync directory");
    }
    free(buf);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s DIR COUNT THREADS SIZE PREFIX\n", argv[0]);
        return 2;
    }
    dir = argv[1];
    count = atoi(argv[2]);
    int threads = atoi(argv[3]);
    size = atoi(argv[4]);
    prefix = argv[5];
    dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) fail("open directory");
    pthread_t t[256];
    if (threads < 1 || threads > 256) return 2;
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < threads; ++i) pthread_create(&t[i], NULL, writer, NULL);
    for (int i = 0; i < threads; ++i) pthread_join(t[i], NULL);
    clock_gettime(CLOCK_MONOTONIC, &b);
    double s = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
    printf("%.0f\n", count / s);
    return 0;
}
