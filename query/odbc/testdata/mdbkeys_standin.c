/* A stand-in Access key library for the tests: answers from the fixture file
   named by QEL_MDBKEYS_FIXTURE, whose lines are "path|table|column". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((visibility("default"))) int GetAccessPrimaryKeys(const char* table, const char* path, char* out,
                                                                int size) {
  const char* name = getenv("QEL_MDBKEYS_FIXTURE");
  char line[512];
  FILE* file;
  if (out == NULL || size <= 0) return 0;
  out[0] = 0;
  if (name == NULL || (file = fopen(name, "r")) == NULL) return 0;
  while (fgets(line, sizeof line, file) != NULL) {
    char* table_at = strchr(line, '|');
    char* column_at;
    if (table_at == NULL) continue;
    *table_at++ = 0;
    column_at = strchr(table_at, '|');
    if (column_at == NULL) continue;
    *column_at++ = 0;
    column_at[strcspn(column_at, "\r\n")] = 0;
    if (strcmp(line, path) == 0 && strcmp(table_at, table) == 0) {
      strncpy(out, column_at, (size_t)size - 1);
      out[size - 1] = 0;
      break;
    }
  }
  fclose(file);
  return (int)strlen(out);
}
