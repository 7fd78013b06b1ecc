// Identity texts of combine_trelvo, shown by its usage text.
#ifndef COMBINE_TRELVO_VERSION_H
#define COMBINE_TRELVO_VERSION_H

// The tool's name, version, build date and time, and build number, on one line.
extern const char *const Version;
// Where the tool comes from.
extern const char *const Origin;
// Where to send reports.
extern const char *const Contact;

#endif
