<?php
// One lookup per record by its number, as the JYScript page reads by order.
$db = new PDO('sqlite:' . __DIR__ . '/books.db');
$n = (int) $db->query('SELECT count(*) FROM books')->fetchColumn();
$one = $db->prepare('SELECT title, author, body FROM books WHERE id = ?');
$bytes = 0;
for ($i = 1; $i <= $n; $i++) {
  $one->execute([$i]);
  $row = $one->fetch(PDO::FETCH_ASSOC);
  $one->closeCursor();
  $bytes += strlen($row['title']) + strlen($row['body']);
}
echo "$n records, $bytes bytes";
