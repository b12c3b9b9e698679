// The operations on whole full-text indexes that a base and the database
// manager call by path: the rewrite into one segment and the progress
// function it reports through; and the split of an index path.
#pragma once

#include <string>

#include "dbcore/base/dberror.h"
#include "platform/types.h"

class CLongAction;

// Rewrites the index at `source` (path without extension) into one segment
// at `target`, with `bufSize` bytes of memory budget, reporting to `action`
// (may be null) under the prompt "优化全文索引". 0; 31 when the source cannot
// be opened; 32 when the rewrite fails or is cancelled (the target's files
// are deleted then). The source stays as it was.
DBERROR OptimizeTextIndexCore(const char* source, const char* target, DWORD bufSize, CLongAction* action);

// Merges the append index at `append` into a copy of the current index at
// `current`, written at `target` (paths without extension), with buffers of
// `bufSize` bytes, reporting to `action` (may be null) under "合并全文索引".
// 0, and the append index's files are deleted; 32 on any failure or cancel,
// and the target's files are deleted. The current index stays as it was.
DBERROR MergeTextIndexCore(const char* current, const char* append, const char* target, DWORD bufSize,
                           CLongAction* action);

// The progress function of those operations: 1 without an object; 0 when
// its cancel flag is set; otherwise sets its position to `percent`, 1.
int TextIndexProgress(int percent, CLongAction* action);

// Splits at the last "/" or "\": the folder with that separator, and the
// rest. 0 (both empty) when the path has neither.
int SplitIndexPath(const char* path, std::string& folder, std::string& name);
