<?php $a = []; for ($i = 0; $i < 100000; $i++) $a[] = $i; $n = 0; for ($i = 0; $i < 100000; $i++) if ($a[$i] == $i) $n++; echo $n;
