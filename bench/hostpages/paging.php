<?php
// All rows through one statement, as a PHP page would page through a table.
$db = new PDO('sqlite:' . __DIR__ . '/books.db');
$n = 0;
$bytes = 0;
foreach ($db->query('SELECT title, author, body FROM books ORDER BY id', PDO::FETCH_ASSOC) as $row) {
  $n++;
  $bytes += strlen($row['title']) + strlen($row['body']);
}
echo "$n records, $bytes bytes";
