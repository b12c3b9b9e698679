// Environments and the library API: the case-insensitive symbol table of one
// script run, its symbols, the calling form of library functions, and the
// small API through which modules, interpreter and run pipeline define and
// read names, find the request, resolve paths and write to the response.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/engine/value.h"

class CGIWrap;
class FunctionValue;
class ScriptEnvironment;
class ScriptSymbol;
class RunTrackedHolder;

class ArgumentList;

// Calling form of every library function of the engine: the arguments of the
// call and the environment of the run in, the result out. Checking the
// arguments is the function's own business; it must not throw.
typedef ScriptValue (*BuiltinFunction)(ArgumentList& args, ScriptEnvironment* env);

// One name of a parsed page, numbered once at parse time: the run keeps the
// symbol last found for it with the environment generation it was found in.
struct NameSlot {
  ScriptSymbol* symbol = nullptr;
  ScriptValue* variable = nullptr;    // the symbol's value when it is a variable
  uint64_t generation = 0;            // 0: never looked up
  BuiltinFunction builtin = nullptr;  // the symbol's library function when it is one
};

// One named entry: a variable (its ScriptValue) or a function (its
// FunctionValue). The symbol owns its value.
class ScriptSymbol : public ScriptItem {
 public:
  enum Kind : int32_t { KIND_NONE = 0, KIND_VARIABLE = 1, KIND_FUNCTION = 2 };

  // Takes ownership of the value (a ScriptValue for a variable, a
  // FunctionValue for a function).
  ScriptSymbol(int32_t kind, const std::string& name, ScriptItem* value)
      : m_kind(kind), m_name(name), m_pValue(value) {}
  ~ScriptSymbol() override { ScriptSymbol::Release(); }
  void Detach() override {
    m_kind = KIND_NONE;
    m_pValue = nullptr;
  }
  void Release() override;

  bool IsVariable() const { return m_kind == KIND_VARIABLE; }
  bool IsFunction() const { return m_kind == KIND_FUNCTION; }
  const std::string& GetName() const { return m_name; }
  // The variable's value; null unless this is a variable.
  ScriptValue* GetVariable() const {
    return m_kind == KIND_VARIABLE ? static_cast<ScriptValue*>(m_pValue) : nullptr;
  }
  // The function value; null unless this is a function.
  FunctionValue* GetFunction() const;
  // The value as it is held: a ScriptValue for a variable, a FunctionValue
  // for a function.
  ScriptItem* GetItem() const { return m_pValue; }

 private:
  int32_t m_kind;
  std::string m_name;
  ScriptItem* m_pValue;
};

// Symbols that many environments take as they are (the library modules'),
// never changed once made. A variable among them is copied into an
// environment the first time it is looked up there, so a run changes only
// its own copy; functions are used in place.
class SharedSymbols {
 public:
  // Takes the symbols; keys lower-cased, ascending, each once.
  explicit SharedSymbols(std::vector<std::pair<std::string, ScriptSymbol*>> symbols);
  ~SharedSymbols();
  SharedSymbols(const SharedSymbols&) = delete;
  SharedSymbols& operator=(const SharedSymbols&) = delete;
  ScriptSymbol* Find(const std::string& key) const {
    auto found = m_index.find(key);
    return found == m_index.end() ? nullptr : found->second;
  }
  const std::vector<std::pair<std::string, ScriptSymbol*>>& Sorted() const { return m_sorted; }
  size_t Count() const { return m_sorted.size(); }

 private:
  std::vector<std::pair<std::string, ScriptSymbol*>> m_sorted;
  std::unordered_map<std::string, ScriptSymbol*> m_index;
};

// The symbol table of one run. Names are keys after ASCII lower-casing; the
// symbol keeps the letter case of its last definition. Owns its symbols;
// under them may lie a table of shared symbols (see SharedSymbols), which a
// symbol of its own of the same name hides.
class ScriptEnvironment : public ScriptItem {
 public:
  ScriptEnvironment();
  ~ScriptEnvironment() override { ScriptEnvironment::Release(); }
  ScriptEnvironment(const ScriptEnvironment&) = delete;
  ScriptEnvironment& operator=(const ScriptEnvironment&) = delete;

  // Empties the table without deleting the symbols.
  void Detach() override {
    m_symbols.clear();
    m_pShared = nullptr;
    m_shadowed = 0;
    ++m_generation;
  }
  // Deletes every symbol in key order.
  void Release() override;

  // Inserts the symbol (owned from now on). Returns true when it replaced a
  // symbol of the same name, false when the name was new. A replaced symbol
  // is retired, not deleted at once: an expression being evaluated may still
  // name it. Retired symbols are deleted when the statement ends.
  bool Add(ScriptSymbol* symbol);
  bool Exists(const std::string& name) const;
  // Whether a key already lower-cased has a symbol.
  bool HasKey(const std::string& key) const {
    return m_symbols.count(key) != 0 || (m_pShared && m_pShared->Find(key));
  }
  // The symbol of that name in any letter case, or null.
  ScriptSymbol* Find(const std::string& name) const;
  // As Find, for a key already lower-cased.
  ScriptSymbol* FindKey(const std::string& key) const;
  size_t Count() const { return m_symbols.size() + (m_pShared ? m_pShared->Count() - m_shadowed : 0); }
  // Calls visit(key, symbol) for every symbol in key order (shared
  // variables are copied in first, so none is reached that a run shares).
  template <typename Visit>
  void ForEachSymbol(Visit visit) const {
    if (!m_pShared) {
      for (const auto& entry : m_symbols) visit(entry.first, entry.second);
      return;
    }
    CopySharedVariables();
    auto own = m_symbols.begin();
    for (const auto& entry : m_pShared->Sorted()) {
      for (; own != m_symbols.end() && own->first < entry.first; ++own) visit(own->first, own->second);
      if (own != m_symbols.end() && own->first == entry.first) {
        visit(own->first, own->second);
        ++own;
      } else {
        visit(entry.first, entry.second);
      }
    }
    for (; own != m_symbols.end(); ++own) visit(own->first, own->second);
  }
  // Lays the shared symbols under this table (replacing any laid before);
  // the shared table must outlive the environment.
  void SetShared(const SharedSymbols* shared);
  const SharedSymbols* GetShared() const { return m_pShared; }

  // Changes whenever a symbol is added, replaced or removed, so a name
  // looked up once may be reused while the generation stays the same.
  uint64_t GetGeneration() const { return m_generation; }

  // The name slots of the tree being run (null outside a run). A nested run
  // in the same environment puts its own and gives the caller's back.
  NameSlot* GetNameSlots() const { return m_pSlots; }
  void SetNameSlots(NameSlot* slots) { m_pSlots = slots; }
  // The symbol of a numbered name (key lower-cased), found again only after
  // the table changed; without slots a plain lookup.
  ScriptSymbol* SlotSymbol(int32_t slot, const std::string& key) {
    if (!m_pSlots) return FindKey(key);
    NameSlot& entry = m_pSlots[slot];
    if (entry.generation != m_generation) RefreshSlot(entry, key);
    return entry.symbol;
  }
  // The variable of a numbered name, or null.
  ScriptValue* SlotVariable(int32_t slot, const std::string& key) {
    if (!m_pSlots) {
      ScriptSymbol* symbol = FindKey(key);
      return symbol ? symbol->GetVariable() : nullptr;
    }
    return SlotVariable(m_pSlots[slot], key);
  }
  // The same for an entry of the slots in use (key: its name's).
  ScriptValue* SlotVariable(NameSlot& entry, const std::string& key) {
    if (entry.generation != m_generation) RefreshSlot(entry, key);
    return entry.variable;
  }
  // The slot array of the tree with that id when it runs here: kept for the
  // last few trees, so a tree run again in this environment (nested runs
  // sharing it) finds its names without looking them up again. A tree run
  // inside its own run shares the array: a slot only caches what its name
  // means in this table at a generation.
  // The array stays while a run holds it (HoldSlots/ReleaseSlots): only
  // arrays no run holds make room for new ones.
  struct KeptSlotArray {
    uint64_t treeId;
    std::vector<NameSlot> slots;
    int holders = 0;
  };
  KeptSlotArray* KeptSlots(uint64_t treeId, size_t count) {
    if (!m_keptSlots.empty()) {
      KeptSlotArray* last = m_keptSlots.back().get();
      if (last->treeId == treeId && last->slots.size() == count) return last;  // a tree run again
    }
    return FindKeptSlots(treeId, count);
  }
  // Unique for every environment of the process.
  uint64_t GetId() const { return m_id; }

  // The variable JY.base_path, or null; found again only after the table
  // changed (library functions resolve paths against it on every call).
  const ScriptValue* BasePathVariable() const {
    if (m_basePath.generation != m_generation) RefreshSlot(m_basePath, BASE_PATH_KEY);
    return m_basePath.variable;
  }

  // The compiled code text a nested run in this environment used last, kept
  // beside the shared table so a text run again and again is found without
  // it. What it holds is the page cache's business.
  struct LastCode {
    std::string text;
    std::string base;
    std::shared_ptr<const void> page;
    // What nested runs of this environment run now, innermost last, and
    // those of them no longer the last one, kept until their runs end.
    std::vector<const void*> running;
    std::vector<std::shared_ptr<const void>> replaced;
  };
  LastCode& GetLastCode() { return m_lastCode; }

  // Statement nesting, kept by the statement executor: retired symbols are
  // deleted only when no statement is being executed.
  void EnterStatement() { ++m_statementDepth; }
  void LeaveStatement() {
    if (--m_statementDepth <= 0) {
      m_statementDepth = 0;
      if (!m_retired.empty()) DeleteRetired();
    }
  }
  void DeleteRetired();
  void RefreshSlot(NameSlot& entry, const std::string& key) const;

  // The request wrapper of the run owning this environment (null without a
  // request). Run state kept by the engine: scripts can neither see nor
  // change it, whatever they do with the variable JY.cgi.
  CGIWrap* GetRunCgiWrap() const { return m_pCgiWrap; }
  void SetRunCgiWrap(CGIWrap* cgi) { m_pCgiWrap = cgi; }

  // Holders made in this run that may hold each other (see holder.h).
  RunTrackedHolder* m_pTracked = nullptr;

 private:
  KeptSlotArray* FindKeptSlots(uint64_t treeId, size_t count);
  // Empties every tracked holder still alive; run when the table is gone.
  void ReleaseTracked();
  // The run's own copy of a shared variable, made now.
  ScriptSymbol* CopySharedVariable(const std::string& key, const ScriptSymbol* shared) const;
  void CopySharedVariables() const;

  // Shared variables copied in on lookup count as the run's own: the table
  // means the same before and after, so lookups (const) may do it.
  mutable std::map<std::string, ScriptSymbol*> m_symbols;
  const SharedSymbols* m_pShared = nullptr;
  mutable size_t m_shadowed = 0;  // keys of m_symbols that are also shared
  std::vector<ScriptSymbol*> m_retired;
  int m_statementDepth = 0;
  uint64_t m_generation = 1;
  uint64_t m_id;
  NameSlot* m_pSlots = nullptr;
  std::vector<std::unique_ptr<KeptSlotArray>> m_keptSlots;  // the last used last
  CGIWrap* m_pCgiWrap = nullptr;
  static const std::string BASE_PATH_KEY;
  mutable NameSlot m_basePath;
  LastCode m_lastCode;
};

// The evaluated arguments of one call, in call order. The values are the
// caller's temporary copies; a function may change them but must not keep
// pointers to them.
class ArgumentList {
 public:
  ArgumentList() = default;
  explicit ArgumentList(std::vector<ScriptValue*> values) : m_own(std::move(values)) {
    m_pValues = m_own.data();
    m_count = static_cast<int>(m_own.size());
  }
  // Over count pointers the caller keeps alive for the call.
  ArgumentList(ScriptValue* const* values, int count) : m_pValues(values), m_count(count) {}
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;
  int Count() const { return m_count; }
  ScriptValue& operator[](int index) const { return *m_pValues[index]; }
  // The index-th argument, or null when there are fewer arguments.
  ScriptValue* Get(int index) const { return index >= 0 && index < m_count ? m_pValues[index] : nullptr; }
  void Append(ScriptValue* value) {
    if (m_pValues != m_own.data()) m_own.assign(m_pValues, m_pValues + m_count);
    m_own.push_back(value);
    m_pValues = m_own.data();
    m_count = static_cast<int>(m_own.size());
  }

 private:
  std::vector<ScriptValue*> m_own;
  ScriptValue* const* m_pValues = nullptr;
  int m_count = 0;
};

// Run-time variable names.
extern const char* const JY_CGI;
extern const char* const JY_BASE_PATH;
extern const char* const JY_EXIT_FLAG;

// Defines a variable holding a copy of the value. With overwrite false an
// existing name (variable or function) is kept and the result is false.
bool DefineVariable(const std::string& name, const ScriptValue& value, ScriptEnvironment* env,
                    bool overwrite);
// Defines a built-in function; the same rules as DefineVariable.
bool DefineFunction(const std::string& name, BuiltinFunction function, ScriptEnvironment* env,
                    bool overwrite);
// A copy of the variable's value; Null for no environment, an unknown name or
// a function.
ScriptValue LookupVariable(const std::string& name, const ScriptEnvironment* env);
// The text of JY.base_path (LookupVariable(JY_BASE_PATH) as text).
std::string BasePath(const ScriptEnvironment* env);
// The same without a copy of a String: the variable's own text, else the
// text made in scratch.
const std::string& BasePathText(const ScriptEnvironment* env, std::string& scratch);
// The request wrapper of the run, or null in a run without a request.
CGIWrap* GetCgiWrap(const ScriptEnvironment* env);
// A path relative to the run's base folder made full: a path that starts
// with a slash or backslash is kept; one without ':' is put behind JY.base_path;
// then, unless it holds '@', dots and separators are normalised. Backslashes
// count as separators (pages written for Windows work unchanged).
std::string ResolvePath(const std::string& path, const ScriptEnvironment* env);
// Writes the text to the run's response; nothing without a request.
void WriteResponse(const std::string& text, const ScriptEnvironment* env);
// Writes the run-error fragment "<br><b>运行错误：在<where>中，<message></b>".
void ReportRunError(const std::string& where, const std::string& message, const ScriptEnvironment* env);
// Cuts a writable NUL-terminated text at its first byte found in the
// delimiter set: NUL there, *rest behind it; no match sets *rest null. Gives
// null for an empty text or set or a null rest pointer.
char* SplitAtDelimiter(char* text, const char* delimiters, char** rest);

// ASCII lower-casing of a name (bytes above 127 unchanged).
std::string LowerName(const std::string& name);
// The full form of a path: relative parts against the current folder, "."
// and ".." removed, backslashes turned into slashes. Never fails.
std::string FullPath(const std::string& path);
