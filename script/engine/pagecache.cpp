// The page cache: compiled pages by path, checked against the files on every
// request, under one lock that guards only the table.
#include "script/engine/pagecache.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "script/engine/pageread.h"
#include "script/engine/parser.h"

namespace {

// Bounds of what is kept: a page with more text than this is compiled for
// every request; the table is emptied when it passes either total.
constexpr size_t MAX_KEPT_PAGE_BYTES = 4u << 20;
constexpr size_t MAX_KEPT_PAGES = 512;
constexpr size_t MAX_KEPT_BYTES = 64u << 20;

struct PageTable {
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const CompiledPage>> pages;
  size_t bytes = 0;
};

PageTable& Table() {
  static PageTable table;  // freed when the engine is unloaded
  return table;
}

size_t SourceBytes(const CompiledPage& page) {
  size_t n = page.pageText.size();
  for (const IncludedFile& file : page.includes) n += file.name.size() + file.content.size();
  return n;
}

// True when every file the page's includes read still reads the same.
bool IncludesUnchanged(const CompiledPage& page) {
  std::string content;
  for (const IncludedFile& file : page.includes) {
    content.clear();
    bool enciphered = false;
    bool found = ReadPage(file.name, content, &enciphered);
    if (found != file.found || (found && (content != file.content || enciphered != file.enciphered))) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<const CompiledPage> CompilePage(const std::string& pageText, const std::string& baseDirectory,
                                                bool enciphered) {
  auto page = std::make_shared<CompiledPage>();
  page->pageText = pageText;
  page->baseDirectory = baseDirectory;
  std::string source;
  PagePreprocessor preprocessor(pageText, source, baseDirectory);
  preprocessor.RecordIncludes(&page->includes);
  preprocessor.Run();
  PageScanner scanner(source, page->diagnostics);
  page->program.reset(ScriptParser::Parse(scanner));
  page->pageEnciphered = enciphered;
  for (const IncludedFile& file : page->includes) enciphered = enciphered || file.enciphered;
  page->enciphered = enciphered;
  if (!page->program && enciphered) {
    // The scanner's echo is page source: only the parser's message is shown.
    const std::string overflow = "parser stack overflow";
    bool deep = page->diagnostics.size() >= overflow.size() &&
                page->diagnostics.compare(page->diagnostics.size() - overflow.size(), overflow.size(), overflow) == 0;
    page->diagnostics = deep ? overflow : "parse error";
  }
  return page;
}

namespace {

// The kept page under key when it was made from the same text, folder and
// included files; else a new one, kept in place of the old.
std::shared_ptr<const CompiledPage> Fetch(PageTable& table, const std::string& key, const std::string& pageText,
                                          const std::string& baseDirectory, bool enciphered) {
  std::shared_ptr<const CompiledPage> kept;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.pages.find(key);
    if (found != table.pages.end()) kept = found->second;
  }
  if (kept && kept->pageText == pageText && kept->baseDirectory == baseDirectory && IncludesUnchanged(*kept) &&
      kept->pageEnciphered == enciphered)
    return kept;

  std::shared_ptr<const CompiledPage> page = CompilePage(pageText, baseDirectory, enciphered);
  size_t bytes = SourceBytes(*page);
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.pages.find(key);
  if (found != table.pages.end()) {
    table.bytes -= SourceBytes(*found->second);
    table.pages.erase(found);
  }
  if (bytes > MAX_KEPT_PAGE_BYTES) return page;
  if (table.pages.size() >= MAX_KEPT_PAGES || table.bytes + bytes > MAX_KEPT_BYTES) {
    table.pages.clear();
    table.bytes = 0;
  }
  table.pages.emplace(key, page);
  table.bytes += bytes;
  return page;
}

// Code texts run by pages, kept apart so that pages making many texts of
// their own cannot push the request pages out.
PageTable& CodeTable() {
  static PageTable table;  // freed when the engine is unloaded
  return table;
}

}  // namespace

std::shared_ptr<const CompiledPage> GetCachedPage(const std::string& path, const std::string& pageText,
                                                  const std::string& baseDirectory, bool enciphered) {
  return Fetch(Table(), path, pageText, baseDirectory, enciphered);
}

std::shared_ptr<const CompiledPage> GetCachedCode(const std::string& code, const std::string& baseDirectory) {
  return Fetch(CodeTable(), code, code, baseDirectory, false);
}

const CompiledPage* GetCachedCode(const std::string& code, const std::string& baseDirectory, ScriptEnvironment* env) {
  ScriptEnvironment::LastCode& last = env->GetLastCode();
  if (last.page && last.text == code && last.base == baseDirectory) {
    auto* page = static_cast<const CompiledPage*>(last.page.get());
    if (page->includes.empty() || IncludesUnchanged(*page)) return page;
  }
  std::shared_ptr<const CompiledPage> page = GetCachedCode(code, baseDirectory);
  last.text = code;
  last.base = baseDirectory;
  // A page a run still runs is kept for it (once).
  if (last.page && std::find(last.running.begin(), last.running.end(), last.page.get()) != last.running.end() &&
      std::none_of(last.replaced.begin(), last.replaced.end(),
                   [&last](const std::shared_ptr<const void>& kept) { return kept == last.page; }))
    last.replaced.push_back(last.page);
  last.page = page;
  return page.get();
}

void HeldCode::DropReplaced() {
  auto& running = m_last.running;
  auto& replaced = m_last.replaced;
  replaced.erase(std::remove_if(replaced.begin(), replaced.end(),
                                [&running](const std::shared_ptr<const void>& kept) {
                                  return std::find(running.begin(), running.end(), kept.get()) == running.end();
                                }),
                 replaced.end());
}

void ClearPageCache() {
  ClearDecipheredPages();
  for (PageTable* table : {&Table(), &CodeTable()}) {
    std::unordered_map<std::string, std::shared_ptr<const CompiledPage>> pages;
    std::lock_guard<std::mutex> guard(table->lock);
    pages.swap(table->pages);
    table->bytes = 0;
  }
}

size_t PageCacheCount() {
  PageTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.pages.size();
}
