// The temporary files that values lie in, counted by the values that use
// them: values copied from one another share one file, and the file is
// deleted when the last of them lets go of it. Owns no stored format.
#pragma once

// A value starts to use a file it has just created (the first user).
void ValueTempFileAdopt(const char* path);
// One more value uses the file (a copy of a value that lies in it).
void ValueTempFileShare(const char* path);
// A value lets go of the file; the last one deletes it unless `keep`.
void ValueTempFileRelease(const char* path, bool keep);
// How many values use the file (0 when none does); for tests.
int ValueTempFileUsers(const char* path);
