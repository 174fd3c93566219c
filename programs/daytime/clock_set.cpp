// Setting the clock. The system keeps UTC, so the Unix time itself is set;
// the local time (TZ rules) is only what the user is shown. With
// ZEPNET_CLOCK_FILE=PATH the time goes to that file instead and no clock is
// touched. Printing the time alone (-p) sets nothing.
#include <errno.h>
#include <string.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "daytime.h"
#include "time_text.h"

namespace {

int refuse(const char* reason) {
    printf("Unable to set the clock: %s\n", reason);
    return 1;
}

// Writes the seconds and a newline; 0 on success, else an errno value.
int write_clock_file(const char* path, int64_t unix_time) {
    FILE* file = fopen(path, "w");
    if (file == nullptr) return errno != 0 ? errno : EIO;
    int error = 0;
    if (fprintf(file, "%lld\n", static_cast<long long>(unix_time)) < 0) error = errno != 0 ? errno : EIO;
    if (fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

}  // namespace

int clock_print(int64_t unix_time) {
    tzset();
    time_t seconds = static_cast<time_t>(unix_time);
    struct tm local {};
    if (static_cast<int64_t>(seconds) != unix_time || localtime_r(&seconds, &local) == nullptr) {
        printf("Unable to show the time: %s\n", strerror(EOVERFLOW));
        return 1;
    }
    char text[TIME_TEXT_SIZE];
    format_time_text(local, text);
    printf("Time is %s", text);
    return 0;
}

int clock_set(int64_t unix_time, bool report) {
    tzset();
    time_t seconds = static_cast<time_t>(unix_time);
    struct tm local {};
    if (static_cast<int64_t>(seconds) != unix_time || localtime_r(&seconds, &local) == nullptr)
        return refuse(strerror(EOVERFLOW));

    const char* clock_file = getenv("ZEPNET_CLOCK_FILE");
    if (clock_file != nullptr && clock_file[0] != '\0') {
        int error = write_clock_file(clock_file, unix_time);
        if (error != 0) return refuse(strerror(error));
    } else {
        struct timespec now {};
        now.tv_sec = seconds;
        now.tv_nsec = 0;  // hundredths 0
        if (clock_settime(CLOCK_REALTIME, &now) != 0) return refuse(strerror(errno));
    }

    if (!report) return 0;
    char text[TIME_TEXT_SIZE];
    format_time_text(local, text);
    printf("Time set to %s", text);
    return 0;
}
