// Environments and the library API: symbol table of a run, definitions,
// lookups, path resolution, response writing and run-error fragments.
#include "script/engine/environment.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "script/engine/cgiaccess.h"
#include "script/engine/function.h"
#include "script/engine/holder.h"

const char* const JY_CGI = "JY.cgi";
const char* const JY_BASE_PATH = "JY.base_path";
const char* const JY_EXIT_FLAG = "JY.exit_flag";
// Lower-case form of JY_BASE_PATH, because the symbol table is keyed by LowerName; the two must
// change together.
const std::string ScriptEnvironment::BASE_PATH_KEY = "jy.base_path";

std::string LowerName(const std::string& name) {
  std::string key(name);
  // Folds ASCII capitals only, whatever the locale, so bytes above 127 in a name pass through
  // unchanged.
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return key;
}

namespace {
std::atomic<uint64_t> g_nextEnvironmentId{1};
}  // namespace

ScriptEnvironment::ScriptEnvironment() : m_id(g_nextEnvironmentId.fetch_add(1)) {}

void ScriptSymbol::Release() {
  // Only variables and functions own their value; for other kinds the pointer is just dropped.
  // Resetting the kind makes a second call harmless.
  if ((m_kind == KIND_VARIABLE || m_kind == KIND_FUNCTION) && m_pValue) delete m_pValue;
  m_pValue = nullptr;
  m_kind = KIND_NONE;
}

FunctionValue* ScriptSymbol::GetFunction() const {
  return m_kind == KIND_FUNCTION ? static_cast<FunctionValue*>(m_pValue) : nullptr;
}

SharedSymbols::SharedSymbols(std::vector<std::pair<std::string, ScriptSymbol*>> symbols)
    : m_sorted(std::move(symbols)) {
  m_index.reserve(m_sorted.size());
  for (const auto& entry : m_sorted) m_index.emplace(entry.first, entry.second);
}

SharedSymbols::~SharedSymbols() {
  // The sorted list owns the symbols; the index holds the same pointers and must not delete them.
  for (auto& entry : m_sorted) delete entry.second;
}

// The new generation makes slots filled under the old shared table stale. m_shadowed is recounted
// as the number of own names that also exist in the shared table.
void ScriptEnvironment::SetShared(const SharedSymbols* shared) {
  ++m_generation;
  m_pShared = shared;
  m_shadowed = 0;
  if (shared)
    for (const auto& entry : m_symbols)
      if (shared->Find(entry.first)) ++m_shadowed;
}

// Gives this environment its own copy of a shared variable, so a run's assignments stay out of the
// shared table. The key must not yet be in m_symbols: emplace would then keep the old entry and
// the new symbol would leak.
ScriptSymbol* ScriptEnvironment::CopySharedVariable(const std::string& key, const ScriptSymbol* shared) const {
  auto* own = new ScriptSymbol(ScriptSymbol::KIND_VARIABLE, shared->GetName(), new ScriptValue(*shared->GetVariable()));
  m_symbols.emplace(key, own);
  ++m_shadowed;
  return own;
}

void ScriptEnvironment::CopySharedVariables() const {
  if (!m_pShared) return;
  // Walks the shared list, not m_symbols, because each copy inserts into m_symbols. Names the run
  // already defined keep their own value.
  for (const auto& entry : m_pShared->Sorted())
    if (entry.second->IsVariable() && !m_symbols.count(entry.first)) CopySharedVariable(entry.first, entry.second);
}

bool ScriptEnvironment::Exists(const std::string& name) const { return HasKey(LowerName(name)); }

void ScriptEnvironment::Release() {
  // Detach the map first: a holder released below may run code that looks
  // at this environment.
  std::map<std::string, ScriptSymbol*> symbols;
  symbols.swap(m_symbols);
  m_pShared = nullptr;
  m_shadowed = 0;
  ++m_generation;
  for (auto& entry : symbols) delete entry.second;
  DeleteRetired();
  ReleaseTracked();
}

void ScriptEnvironment::ReleaseTracked() {
  // The head is read afresh on each pass because releasing one holder may unlink others, which
  // would spoil a saved next pointer. Untracking before the release also guarantees that the loop
  // advances.
  while (m_pTracked) {
    RunTrackedHolder* holder = m_pTracked;
    ScriptValue keep(holder);  // the holder outlives its own emptying
    holder->Untrack();
    holder->Release();  // may delete other tracked holders: they leave the list
  }
}

// Pushes the holder at the head of the environment's list. A holder sits in one list at a time, so
// the call does nothing while it is already tracked.
void RunTrackedHolder::Track(ScriptEnvironment* env) {
  if (m_pTracker || !env) return;
  m_pTracker = env;
  m_pPrevTracked = nullptr;
  m_pNextTracked = env->m_pTracked;
  if (m_pNextTracked) m_pNextTracked->m_pPrevTracked = this;
  env->m_pTracked = this;
}

void RunTrackedHolder::Untrack() {
  if (!m_pTracker) return;
  // Without a predecessor this holder is the head, so the environment's own pointer has to move
  // on.
  if (m_pPrevTracked)
    m_pPrevTracked->m_pNextTracked = m_pNextTracked;
  else
    m_pTracker->m_pTracked = m_pNextTracked;
  if (m_pNextTracked) m_pNextTracked->m_pPrevTracked = m_pPrevTracked;
  m_pTracker = nullptr;
  m_pPrevTracked = m_pNextTracked = nullptr;
}

void ScriptEnvironment::DeleteRetired() {
  // Deleting a symbol may run code that retires more, so each batch is swapped out first and the
  // loop repeats until nothing new has arrived.
  while (!m_retired.empty()) {
    std::vector<ScriptSymbol*> retired;
    retired.swap(m_retired);
    for (ScriptSymbol* symbol : retired) delete symbol;
  }
}

// Takes ownership of the symbol and returns true when it replaces or hides an existing name.
// Adding "Total" and then "total" uses one key: the second call returns true and retires the first
// symbol.
bool ScriptEnvironment::Add(ScriptSymbol* symbol) {
  ++m_generation;
  std::string key = LowerName(symbol->GetName());
  auto found = m_symbols.find(key);
  if (found == m_symbols.end()) {
    // Hiding a shared symbol replaces it; it is not this table's to retire.
    bool hides = m_pShared && m_pShared->Find(key);
    m_symbols.emplace(std::move(key), symbol);
    if (!hides) return false;
    ++m_shadowed;
    return true;
  }
  // The replaced symbol is kept until DeleteRetired, so pointers to it that are still in use
  // during the run stay valid.
  m_retired.push_back(found->second);
  found->second = symbol;
  return true;
}

// Resolves a name once and stores the result with the current generation; any later Add, SetShared
// or Release raises m_generation and so dates the slot. A missing name is stored too, as null
// pointers.
void ScriptEnvironment::RefreshSlot(NameSlot& entry, const std::string& key) const {
  entry.symbol = FindKey(key);
  entry.variable = entry.symbol ? entry.symbol->GetVariable() : nullptr;
  const FunctionValue* function = entry.symbol ? entry.symbol->GetFunction() : nullptr;
  entry.builtin = function ? function->GetBuiltin() : nullptr;
  entry.generation = m_generation;
}

// Keeps slot arrays in order of use, the latest at the back. Both the tree id and the slot count
// must match, otherwise a fresh array is made.
ScriptEnvironment::KeptSlotArray* ScriptEnvironment::FindKeptSlots(uint64_t treeId, size_t count) {
  constexpr size_t KEPT_TREES = 8;
  for (size_t i = 0; i < m_keptSlots.size(); ++i) {
    KeptSlotArray* kept = m_keptSlots[i].get();
    if (kept->treeId == treeId && kept->slots.size() == count) {
      // Moves the found entry to the back: with A, B, C kept, finding A leaves B, C, A. The arrays
      // themselves stay put, since only the unique_ptrs move.
      std::rotate(m_keptSlots.begin() + static_cast<std::ptrdiff_t>(i), m_keptSlots.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  m_keptSlots.end());
      return kept;
    }
  }
  if (m_keptSlots.size() >= KEPT_TREES) {
    // Drops the least recently used array that has no holders. If all are held, none is erased and
    // the list grows past eight.
    auto unheld = std::find_if(m_keptSlots.begin(), m_keptSlots.end(),
                               [](const std::unique_ptr<KeptSlotArray>& kept) { return kept->holders == 0; });
    if (unheld != m_keptSlots.end()) m_keptSlots.erase(unheld);
  }
  // The new array starts with 0 holders, so a later call may erase it unless its count has been
  // raised.
  m_keptSlots.push_back(std::make_unique<KeptSlotArray>(KeptSlotArray{treeId, std::vector<NameSlot>(count), 0}));
  return m_keptSlots.back().get();
}

ScriptSymbol* ScriptEnvironment::Find(const std::string& name) const { return FindKey(LowerName(name)); }

// Own symbols win over shared ones. A shared variable is copied on its first lookup, so even this
// const call can insert into m_symbols; don't make it while iterating that map. Shared functions
// are returned as they are.
ScriptSymbol* ScriptEnvironment::FindKey(const std::string& key) const {
  auto found = m_symbols.find(key);
  if (found != m_symbols.end()) return found->second;
  ScriptSymbol* shared = m_pShared ? m_pShared->Find(key) : nullptr;
  if (shared && shared->IsVariable()) return CopySharedVariable(key, shared);
  return shared;
}

bool DefineVariable(const std::string& name, const ScriptValue& value, ScriptEnvironment* env,
                    bool overwrite) {
  if (!env) return false;
  if (!overwrite && env->Exists(name)) return false;
  env->Add(new ScriptSymbol(ScriptSymbol::KIND_VARIABLE, name, new ScriptValue(value)));
  return true;
}

bool DefineFunction(const std::string& name, BuiltinFunction function, ScriptEnvironment* env,
                    bool overwrite) {
  if (!env) return false;
  if (!overwrite && env->Exists(name)) return false;
  env->Add(new ScriptSymbol(ScriptSymbol::KIND_FUNCTION, name, new FunctionValue(function)));
  return true;
}

// Returns a copy. A null environment, an unknown name and a name that is not a variable all give
// the same default value.
ScriptValue LookupVariable(const std::string& name, const ScriptEnvironment* env) {
  if (!env) return ScriptValue();
  ScriptSymbol* symbol = env->Find(name);
  if (!symbol || !symbol->IsVariable()) return ScriptValue();
  return *symbol->GetVariable();
}

std::string BasePath(const ScriptEnvironment* env) {
  const ScriptValue* base = env ? env->BasePathVariable() : nullptr;
  return base ? base->ToString() : std::string();
}

// The result may be scratch itself, so scratch must live as long as the reference is used.
const std::string& BasePathText(const ScriptEnvironment* env, std::string& scratch) {
  const ScriptValue* base = env ? env->BasePathVariable() : nullptr;
  if (base) return base->TextForm(scratch);
  scratch.clear();
  return scratch;
}

CGIWrap* GetCgiWrap(const ScriptEnvironment* env) { return env ? env->GetRunCgiWrap() : nullptr; }

std::string FullPath(const std::string& path) {
  std::string text(path);
  for (char& ch : text)
    if (ch == '\\') ch = '/';
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(text), ec);
  if (ec) return text;
  // Normalizing works on the text alone: "/web/a/../b" becomes "/web/b" without checking the disk
  // or following links.
  std::string result = full.lexically_normal().string();
  // Keep a trailing separator as the original path had it ("dir/" stays a folder).
  return result.empty() ? text : result;
}

std::string ResolvePath(const std::string& path, const ScriptEnvironment* env) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return path;
  std::string full(path);
  // A path without a colon is relative and is joined by plain concatenation, so the base path must
  // bring its own trailing separator: "d:/web/" and "a.inc" give "d:/web/a.inc".
  if (full.find(':') == std::string::npos) full = BasePath(env) + full;
  // Tested after the join, so an '@' in the base path also returns the text without normalizing.
  if (full.find('@') != std::string::npos) return full;
  return FullPath(full);
}

void WriteResponse(const std::string& text, const ScriptEnvironment* env) {
  if (CGIWrap* cgi = GetCgiWrap(env)) CgiWriteResponse(cgi, text);
}

void ReportRunError(const std::string& where, const std::string& message, const ScriptEnvironment* env) {
  WriteResponse("<br><b>运行错误：在" + where + "中，" + message + "</b>", env);
}

// Cuts the text in place: "a,b;c" with delimiters ",;" returns "a" and sets rest to "b;c", ready
// for the next call. On null or empty input it returns null and leaves rest untouched.
char* SplitAtDelimiter(char* text, const char* delimiters, char** rest) {
  if (!text || !*text || !delimiters || !*delimiters || !rest) return nullptr;
  for (char* p = text; *p; ++p) {
    if (std::strchr(delimiters, *p)) {
      *p = '\0';
      *rest = p + 1;
      return text;
    }
  }
  *rest = nullptr;
  // No delimiter was found, so this is the last piece and rest is null. For "a," rest would
  // instead point to an empty string.
  return text;
}
