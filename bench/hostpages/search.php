<?php
// The sample site's search results page over SQLite FTS5: words with AND,
// OR and SUB; a word is the phrase of its bigrams (the texts are indexed
// split into bigrams), one character a prefix query of its bigrams.
function phrase($word) {
  $chars = preg_split('//u', $word, -1, PREG_SPLIT_NO_EMPTY);
  if (count($chars) == 1) return '"' . $word . '" *';
  $grams = [];
  for ($i = 0; $i + 1 < count($chars); $i++) $grams[] = $chars[$i] . $chars[$i + 1];
  return '"' . implode(' ', $grams) . '"';
}
function expression($q) {
  $operators = ['AND' => 'AND', 'OR' => 'OR', 'SUB' => 'NOT'];
  $out = [];
  foreach (preg_split('/\s+/u', $q, -1, PREG_SPLIT_NO_EMPTY) as $word)
    $out[] = $operators[strtoupper($word)] ?? phrase(str_replace('"', '', $word));
  return implode(' ', $out);
}
$q = trim($_GET['q'] ?? '');
$p = max(1, (int) ($_GET['p'] ?? 1));
$size = 10;
$h = fn($s) => htmlspecialchars($s, ENT_QUOTES, 'UTF-8');
?><!DOCTYPE html>
<html><head><meta charset="utf-8"><title>检索</title></head><body>
<form method="get" action="search.php">
<p><input name="q" size="50" value="<?= $h($q) ?>"> <input type="submit" value="检索"></p>
</form>
<?php
if ($q != '') {
  $db = new PDO('sqlite:' . __DIR__ . '/fortunes.db');
  $match = expression($q);
  $count = $db->prepare('SELECT count(*) FROM t WHERE t MATCH ?');
  $count->execute([$match]);
  $hits = (int) $count->fetchColumn();
  echo "<p>共找到 <span id=\"hits\">$hits</span> 条</p>\n";
  $pages = intdiv($hits + $size - 1, $size);
  if ($p > $pages) $p = $pages;
  if ($hits > 0) {
    echo '<ol start="', ($p - 1) * $size + 1, "\">\n";
    $page = $db->prepare('SELECT d.id, d.title, d.body FROM t JOIN docs d ON d.id = t.rowid' .
                         ' WHERE t MATCH ? ORDER BY t.rowid LIMIT ? OFFSET ?');
    $page->execute([$match, $size, ($p - 1) * $size]);
    foreach ($page->fetchAll(PDO::FETCH_ASSOC) as $row) {
      $line = strtok($row['body'], "\n");
      echo '<li><a class="title" href="record.php?no=', $row['id'], '">', $h($row['title']), "</a><br>\n";
      echo '<span class="line">', $h($line === false ? '' : $line), "</span></li>\n";
    }
    echo "</ol>\n";
    $link = 'search.php?q=' . urlencode($q) . '&amp;p=';
    echo "<p class=\"pages\">第 $p / $pages 页";
    if ($p > 1) echo ' <a href="', $link, $p - 1, '">上一页</a>';
    if ($p < $pages) echo ' <a href="', $link, $p + 1, '">下一页</a>';
    echo "</p>\n";
  }
}
?>
</body></html>
