<?php $n = 0; for ($i = 0; $i < 1000000; $i++) if (floor($i * 0.5) == intdiv($i, 2)) $n++; echo $n;
