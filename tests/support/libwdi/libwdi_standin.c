/* A stand-in for the libwdi driver installer, for test builds: the same five entry points and
 * records, no driver work. What it pretends is read from the scenario file named by the
 * environment variable LIBWDI_STANDIN_SCENARIO, one line each:
 *
 *   device <vid hex> <pid hex> <composite 0|1> <mi decimal> <driver, or - for none>
 *   create <code>     wdi_create_list answers this code (no device at all also gives -5)
 *   prepare <code>    wdi_prepare_driver answers this code
 *   install <code>    wdi_install_driver answers this code
 *   log <path>        every call appends a line with what it was given to this file
 *
 * Codes of wdi_strerror: the usual ones have words; -98 answers an empty text and -99 none. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

struct device_info {
  struct device_info *next;
  unsigned short vid;
  unsigned short pid;
  BOOL is_composite;
  unsigned char mi;
  char *desc;
  char *driver;
  char *device_id;
  char *hardware_id;
  char *compatible_id;
  char *upper_filter;
  UINT64 driver_version;
};
struct options_create_list {
  BOOL list_all;
  BOOL list_hubs;
  BOOL trim_whitespaces;
};
struct options_prepare_driver {
  int driver_type;
  char *vendor_name;
  char *device_guid;
  BOOL disable_cat;
  BOOL disable_signing;
  char *cert_subject;
  BOOL use_wcid_driver;
  BOOL external_inf;
};
struct options_install_driver {
  HWND hwnd;
  BOOL install_filter_driver;
  UINT32 pending_install_timeout;
};

#define EXPORT __declspec(dllexport)

static char log_path[MAX_PATH];
static int create_code, prepare_code, install_code;

static void note(const char *fmt, ...) {
  FILE *f;
  va_list ap;
  if (!log_path[0]) return;
  f = fopen(log_path, "a");
  if (!f) return;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fclose(f);
}

static char *copy(const char *s) {
  char *out = malloc(strlen(s) + 1);
  if (out) strcpy(out, s);
  return out;
}

/* Reads the scenario; returns the devices it names, in order. */
static struct device_info *read_scenario(void) {
  char line[512];
  char name[MAX_PATH];
  struct device_info *head = NULL, **tail = &head;
  FILE *f;
  DWORD n = GetEnvironmentVariableA("LIBWDI_STANDIN_SCENARIO", name, sizeof name);
  create_code = prepare_code = install_code = 0;
  log_path[0] = 0;
  if (n == 0 || n >= sizeof name || !(f = fopen(name, "r"))) return NULL;
  while (fgets(line, sizeof line, f)) {
    unsigned vid, pid;
    int composite, mi, code;
    char word[260];
    line[strcspn(line, "\r\n")] = 0;
    if (sscanf(line, "device %x %x %d %d %259s", &vid, &pid, &composite, &mi, word) == 5) {
      struct device_info *d = calloc(1, sizeof *d);
      if (!d) break;
      d->vid = (unsigned short)vid;
      d->pid = (unsigned short)pid;
      d->is_composite = composite;
      d->mi = (unsigned char)mi;
      d->driver = strcmp(word, "-") == 0 ? NULL : copy(word);
      d->desc = copy("Stand-in device");
      *tail = d;
      tail = &d->next;
    } else if (sscanf(line, "create %d", &code) == 1) {
      create_code = code;
    } else if (sscanf(line, "prepare %d", &code) == 1) {
      prepare_code = code;
    } else if (sscanf(line, "install %d", &code) == 1) {
      install_code = code;
    } else if (strncmp(line, "log ", 4) == 0) {
      snprintf(log_path, sizeof log_path, "%s", line + 4);
    }
  }
  fclose(f);
  return head;
}

static void free_list(struct device_info *list) {
  while (list) {
    struct device_info *next = list->next;
    free(list->driver);
    free(list->desc);
    free(list);
    list = next;
  }
}

static const char *text(const char *s) { return s ? s : "(none)"; }

EXPORT int wdi_create_list(struct device_info **list, struct options_create_list *options) {
  struct device_info *devices = read_scenario();
  note("create list_all=%d list_hubs=%d trim=%d", options->list_all, options->list_hubs, options->trim_whitespaces);
  *list = NULL;
  if (create_code != 0 || !devices) {
    free_list(devices);
    return create_code != 0 ? create_code : -5;
  }
  *list = devices;
  return 0;
}

EXPORT int wdi_destroy_list(struct device_info *list) {
  note("destroy");
  free_list(list);
  return 0;
}

EXPORT int wdi_prepare_driver(struct device_info *device, const char *path, const char *inf_name,
                              struct options_prepare_driver *o) {
  note("prepare %04x:%04x composite=%d mi=%d path=%s inf=%s type=%d vendor=%s guid=%s cat=%d signing=%d subject=%s wcid=%d external=%d",
       device->vid, device->pid, device->is_composite, device->mi, path, inf_name, o->driver_type, text(o->vendor_name),
       text(o->device_guid), o->disable_cat, o->disable_signing, text(o->cert_subject), o->use_wcid_driver,
       o->external_inf);
  return prepare_code;
}

EXPORT int wdi_install_driver(struct device_info *device, const char *path, const char *inf_name,
                              struct options_install_driver *o) {
  note("install %04x:%04x path=%s inf=%s hwnd=%d filter=%d timeout=%u", device->vid, device->pid, path, inf_name,
       o->hwnd != NULL, o->install_filter_driver, (unsigned)o->pending_install_timeout);
  return install_code;
}

EXPORT const char *wdi_strerror(int code) {
  switch (code) {
    case 0: return "Success";
    case -1: return "Input/output error";
    case -2: return "Invalid parameter";
    case -3: return "Access denied (insufficient permissions)";
    case -5: return "No device found";
    case -12: return "Could not create the driver files";
    case -14: return "Operation cancelled by the user";
    case -98: return "";
    case -99: return NULL;
    default: return "Other error";
  }
}
