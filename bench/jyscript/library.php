<?php $n = 0; for ($i = 0; $i < 200000; $i++) { $t = urlencode(htmlspecialchars("<a b>&\"" . $i)); if (urldecode($t) != "") $n++; } echo $n;
