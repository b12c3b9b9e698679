<?php $m = []; for ($i = 0; $i < 100000; $i++) $m["k" . $i] = $i; $n = 0; for ($i = 0; $i < 100000; $i++) if ($m["k" . $i] == $i) $n++; echo $n;
