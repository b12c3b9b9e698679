<?php $i = 0; while ($i < 3000000) $i++; echo $i;
