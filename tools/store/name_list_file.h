// A list of names kept by the publisher in the store's private folder:
// a header line, then one name per line, written in one step, so that a
// killed publish leaves the old list or the new one.
#ifndef TORVANE_TOOLS_STORE_NAME_LIST_FILE_H
#define TORVANE_TOOLS_STORE_NAME_LIST_FILE_H

#include <string>
#include <vector>

// read_name_list reads the list |path|, whose first line must be |header|
// (without its line feed), into |*names|. Returns true; or false, with
// |*names| empty, for a missing file or one that is not such a list or
// passes a bound.
bool read_name_list(const std::string &path, const char *header, std::vector<std::string> *names);

// write_name_list writes |names| under |header| to |path| in one step.
// Returns true, or false with the reason in |*why|.
bool write_name_list(const std::string &path, const char *header, const std::vector<std::string> &names,
                     std::string *why);

#endif
