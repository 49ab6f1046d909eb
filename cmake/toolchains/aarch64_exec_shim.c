/* Preloaded into the aarch64 test programs that run under qemu-user. The emulator runs one
 * guest program; a guest that starts another aarch64 program (posix_spawn, exec*, popen,
 * system) hands the host kernel a file it cannot run unless binfmt_misc knows the format,
 * which this build does not count on. These wrappers start such programs through the same
 * emulator instead, and keep the preload away from the host programs a guest starts (the
 * shell behind popen, python, readelf), whose loader cannot use an aarch64 library.
 *
 * Built by cmake/toolchains/aarch64-project.cmake with the emulator's path, its sysroot
 * and this library's own path compiled in. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef NUVO_SHIM_QEMU
#error "NUVO_SHIM_QEMU (the emulator's path) must be defined"
#endif
#ifndef NUVO_SHIM_SYSROOT
#error "NUVO_SHIM_SYSROOT (the target's library root) must be defined"
#endif
#ifndef NUVO_SHIM_SELF
#error "NUVO_SHIM_SELF (this library's path) must be defined"
#endif

extern char** environ;

static const char kPreload[] = "LD_PRELOAD=" NUVO_SHIM_SELF;

/* Whether the file is an ELF for the emulated machine (EM_AARCH64). */
static int is_guest_elf(const char* path) {
  unsigned char h[20];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, h, sizeof h);
  close(fd);
  return n == (ssize_t)sizeof h && memcmp(h, "\177ELF", 4) == 0 && h[5] == 1 /* LSB */ &&
         (h[18] | (h[19] << 8)) == 183;
}

/* The file a PATH search would run, for names without a slash. A program that starts
 * itself again through /proc/self/exe gets its own file: the emulator, a host process,
 * would find itself there. */
static const char* resolve(const char* file, char* buf, size_t size) {
  if (strncmp(file, "/proc/", 6) == 0) {
    ssize_t n = readlink(file, buf, size - 1);
    if (n > 0) {
      buf[n] = '\0';
      return buf;
    }
    return file;
  }
  if (strchr(file, '/')) return file;
  const char* path = getenv("PATH");
  if (!path) path = "/bin:/usr/bin";
  while (*path) {
    const char* end = strchrnul(path, ':');
    int len = snprintf(buf, size, "%.*s/%s", (int)(end - path), path, file);
    if (len > 0 && (size_t)len < size && access(buf, X_OK) == 0) return buf;
    path = *end ? end + 1 : end;
  }
  return file;
}

/* envp without LD_PRELOAD; the array is malloc'ed (the entries are shared). */
static char** without_preload(char* const envp[]) {
  size_t n = 0;
  if (envp)
    while (envp[n]) ++n;
  char** out = malloc((n + 1) * sizeof *out);
  if (!out) return NULL;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i)
    if (strncmp(envp[i], "LD_PRELOAD=", 11) != 0) out[k++] = envp[i];
  out[k] = NULL;
  return out;
}

/* The emulator's command line for running `path` with `argv`. */
static char** emulated_argv(const char* path, char* const argv[]) {
  size_t n = 0;
  if (argv)
    while (argv[n]) ++n;
  char** out = malloc((n + 9) * sizeof *out);
  if (!out) return NULL;
  size_t k = 0;
  out[k++] = (char*)NUVO_SHIM_QEMU;
  out[k++] = (char*)"-L";
  out[k++] = (char*)NUVO_SHIM_SYSROOT;
  out[k++] = (char*)"-E";
  out[k++] = (char*)kPreload;
  if (n > 0) {
    out[k++] = (char*)"-0";
    out[k++] = argv[0];
  }
  out[k++] = (char*)path;
  for (size_t i = 1; i < n; ++i) out[k++] = argv[i];
  out[k] = NULL;
  return out;
}

typedef int (*execve_fn)(const char*, char* const[], char* const[]);
typedef int (*spawn_fn)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const[], char* const[]);
typedef FILE* (*popen_fn)(const char*, const char*);
typedef int (*system_fn)(const char*);

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int shim_execve(const char* file, char* const argv[], char* const envp[]) {
  execve_fn real = (execve_fn)next("execve");
  char buf[4096];
  const char* path = resolve(file, buf, sizeof buf);
  char** env = without_preload(envp);
  int guest = is_guest_elf(path);
  char** args = guest ? emulated_argv(path, argv) : NULL;
  if (!env || (guest && !args)) {
    free(env);
    free(args);
    errno = ENOMEM;
    return -1;
  }
  int rc = guest ? real(NUVO_SHIM_QEMU, args, env) : real(path, argv, env);
  int saved = errno;
  free(env);
  free(args);
  errno = saved;
  return rc;
}

int execve(const char* path, char* const argv[], char* const envp[]) {
  return shim_execve(path, argv, envp);
}
int execv(const char* path, char* const argv[]) { return shim_execve(path, argv, environ); }
int execvp(const char* file, char* const argv[]) { return shim_execve(file, argv, environ); }
int execvpe(const char* file, char* const argv[], char* const envp[]) {
  return shim_execve(file, argv, envp);
}

static int shim_spawn(const char* real_name, pid_t* pid, const char* file,
                      const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* attr,
                      char* const argv[], char* const envp[]) {
  spawn_fn real = (spawn_fn)next(real_name);
  char buf[4096];
  const char* path = resolve(file, buf, sizeof buf);
  char** env = without_preload(envp);
  int guest = is_guest_elf(path);
  char** args = guest ? emulated_argv(path, argv) : NULL;
  if (!env || (guest && !args)) {
    free(env);
    free(args);
    return ENOMEM;
  }
  int rc = guest ? real(pid, NUVO_SHIM_QEMU, fa, attr, args, env)
                 : real(pid, path, fa, attr, argv, env);
  free(env);
  free(args);
  return rc;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* fa,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return shim_spawn("posix_spawn", pid, path, fa, attr, argv, envp);
}
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* fa,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  return shim_spawn("posix_spawnp", pid, file, fa, attr, argv, envp);
}

/* A shell command whose first word is a guest program runs that word under the emulator.
 * The shell itself is a host program: the preload is dropped from the environment for the
 * call and handed to the emulator on its command line. Returns a malloc'ed command or NULL
 * (the command is left as it is). */
static char* emulated_command(const char* cmd) {
  const char* p = cmd;
  while (*p == ' ' || *p == '\t') ++p;
  size_t len = strcspn(p, " \t\n;|&<>");
  char word[4096];
  if (len == 0 || len >= sizeof word) return NULL;
  memcpy(word, p, len);
  word[len] = '\0';
  char buf[4096];
  if (!is_guest_elf(resolve(word, buf, sizeof buf))) return NULL;
  char* out = NULL;
  if (asprintf(&out, "'%s' -L '%s' -E '%s' %s", NUVO_SHIM_QEMU, NUVO_SHIM_SYSROOT, kPreload,
               cmd) < 0)
    return NULL;
  return out;
}

/* Evaluates expr with LD_PRELOAD removed from the environment (tests start children from one
 * thread at a time; the variable is put back afterwards). */
#define WITHOUT_PRELOAD(expr)                                   \
  do {                                                          \
    char* saved_ = getenv("LD_PRELOAD");                        \
    char* copy_ = saved_ ? strdup(saved_) : NULL;               \
    if (copy_) unsetenv("LD_PRELOAD");                          \
    expr;                                                       \
    if (copy_) {                                                \
      setenv("LD_PRELOAD", copy_, 1);                           \
      free(copy_);                                              \
    }                                                           \
  } while (0)

FILE* popen(const char* cmd, const char* mode) {
  popen_fn real = (popen_fn)next("popen");
  char* wrapped = cmd ? emulated_command(cmd) : NULL;
  FILE* f = NULL;
  WITHOUT_PRELOAD(f = real(wrapped ? wrapped : cmd, mode));
  free(wrapped);
  return f;
}

int system(const char* cmd) {
  system_fn real = (system_fn)next("system");
  char* wrapped = cmd ? emulated_command(cmd) : NULL;
  int rc = 0;
  WITHOUT_PRELOAD(rc = real(wrapped ? wrapped : cmd));
  free(wrapped);
  return rc;
}
