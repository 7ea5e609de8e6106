/* Prints each descriptor the program was started with, one a line: its
 * number, a tab and what /proc/self/fd names it ("socket:[123]", ...). */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void)
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == NULL) {
        perror("/proc/self/fd");
        return 1;
    }
    const struct dirent* entry;
    while ((entry = readdir(fds)) != NULL) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(fds)) {
            continue;
        }
        char link[320];
        char target[256];
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        target[length < 0 ? 0 : length] = '\0';
        printf("%s\t%s\n", entry->d_name, target);
    }
    closedir(fds);
    return 0;
}
