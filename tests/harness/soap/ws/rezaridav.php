<?php
// Error and usage reports, weather, news and the background picture.
require_once __DIR__ . '/../service.php';
talmeno_serve($TALMENO_CHANNEL ?? 'default', '/ws/rezaridav.php',
    ['talerror', 'tallog', 'getclima', 'getrss', 'getbck']);
