<?php
// Electronic tax documents.
require_once __DIR__ . '/../service.php';
talmeno_serve($TALMENO_CHANNEL ?? 'default', '/ws/wsedoc.php', ['rcvxml']);
