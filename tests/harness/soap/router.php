<?php
// Router of `php -S`: "/ws/NAME.php" on the default channel, or
// "/CHANNEL/ws/NAME.php" on a channel of its own.
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if (!preg_match('#^(?:/([A-Za-z0-9_-]{1,64}))?/ws/(rezaridav|wsedoc)\.php$#', $path, $m)) {
    http_response_code(404);
    echo "not found\n";
    return true;
}
$TALMENO_CHANNEL = $m[1] !== '' ? $m[1] : 'default';
$TALMENO_ENDPOINT = "/ws/$m[2].php";
require __DIR__ . "/ws/$m[2].php";
return true;
