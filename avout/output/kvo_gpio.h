// sysfs GPIO helpers (the audio mute pin). Each opens, writes or reads, and
// closes its file; a failure prints the system error with a label and returns
// the negative descriptor.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int gpio_export(int gpio);
int gpio_unexport(int gpio);
int gpio_set_dir(int gpio, int out);
int gpio_set_value(int gpio, int on);
int gpio_get_value(int gpio, int* value);
int gpio_set_edge(int gpio, const char* edge);
int gpio_fd_open(int gpio);
int gpio_fd_close(int fd);

#ifdef __cplusplus
}
#endif
