<?php
// A stand-in for the vendor's web service: PHP's own SoapServer answers the
// six requests, and every request is recorded as one JSON line so that tests
// can check what arrived.
//
// Set by the router: $TALMENO_CHANNEL (a name that keeps parallel tests apart)
// and $TALMENO_ENDPOINT ("/ws/rezaridav.php" or "/ws/wsedoc.php").

const TALMENO_NAMESPACE = 'http://ws.talmeno.test';

function talmeno_state_dir(): string
{
    $dir = getenv('TALMENO_SOAP_STATE');
    return $dir !== false && $dir !== '' ? $dir : sys_get_temp_dir() . '/talmeno-soap';
}

// The request element and its parameters, read from the raw body, so that
// names and order are recorded as sent (SoapServer only sees positions).
// Debian's php-cli has no DOM extension; the client's requests are flat
// enough for patterns, and SoapServer itself still checks that they parse.
function talmeno_parse_request(string $body): array
{
    $out = ['method' => '', 'namespace' => '', 'params' => [], 'values' => new stdClass()];
    if (!preg_match('#<(?:[A-Za-z_][\w.-]*:)?Body(?:\s[^>]*)?>\s*<([A-Za-z_][\w.-]*)([^>]*?)(/?)>#s',
            $body, $m, PREG_OFFSET_CAPTURE)) {
        return $out;
    }
    $out['method'] = $m[1][0];
    if (preg_match('#\bxmlns\s*=\s*"([^"]*)"#', $m[2][0], $ns)) {
        $out['namespace'] = html_entity_decode($ns[1], ENT_XML1 | ENT_QUOTES, 'UTF-8');
    }
    if ($m[3][0] === '/') {
        return $out;
    }
    $pos = $m[0][1] + strlen($m[0][0]);
    $values = [];
    while (preg_match('#\G\s*<([A-Za-z_][\w.-]*)(?:/>|>(.*?)</\1>)#s', $body, $p, 0, $pos)) {
        $value = html_entity_decode($p[2] ?? '', ENT_XML1 | ENT_QUOTES, 'UTF-8');
        $out['params'][] = ['name' => $p[1], 'value' => $value];
        $values[$p[1]] = $value;
        $pos += strlen($p[0]);
    }
    $out['values'] = (object)$values;
    return $out;
}

function talmeno_record(string $channel, string $endpoint, string $body): array
{
    $request = talmeno_parse_request($body);
    $entry = [
        'time' => microtime(true),
        'channel' => $channel,
        'endpoint' => $endpoint,
        'httpMethod' => $_SERVER['REQUEST_METHOD'] ?? '',
        'contentType' => $_SERVER['CONTENT_TYPE'] ?? ($_SERVER['HTTP_CONTENT_TYPE'] ?? ''),
        'soapAction' => $_SERVER['HTTP_SOAPACTION'] ?? null,
        'method' => $request['method'],
        'namespace' => $request['namespace'],
        'params' => $request['params'],
        'values' => $request['values'],
        'body' => $body,
    ];
    $dir = talmeno_state_dir() . '/records';
    @mkdir($dir, 0777, true);
    file_put_contents("$dir/$channel.jsonl",
        json_encode($entry, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE) . "\n",
        FILE_APPEND | LOCK_EX);
    return $request;
}

// A test may put answers/<channel>/<method>.txt (the return text) and
// <method>.status (an HTTP status sent with a fault instead of an answer).
function talmeno_override(string $channel, string $method, string $kind): ?string
{
    if (!preg_match('/^[A-Za-z0-9_]+$/', $method)) {
        return null;
    }
    $path = talmeno_state_dir() . "/answers/$channel/$method.$kind";
    return is_file($path) ? file_get_contents($path) : null;
}

// A test may also put <method>.when: a JSON list of {"name","value","answer"}
// that answers requests whose parameter name holds value; the first match wins.
function talmeno_answer_when(string $channel, string $method, object $values): ?string
{
    $rules = json_decode(talmeno_override($channel, $method, 'when') ?? '[]', true);
    foreach (is_array($rules) ? $rules : [] as $rule) {
        $name = $rule['name'] ?? '';
        if (isset($values->$name) && $values->$name === ($rule['value'] ?? null)) {
            return (string)($rule['answer'] ?? '');
        }
    }
    return null;
}

// Plausible answers of the vendor's service.
class TalmenoService
{
    public function __construct(private string $channel, private object $values) {}

    private function answer(string $method, string $default): string
    {
        return talmeno_answer_when($this->channel, $method, $this->values)
            ?? talmeno_override($this->channel, $method, 'txt') ?? $default;
    }

    public function talerror(...$args) { return $this->answer('talerror', 'OK'); }
    public function tallog(...$args) { return $this->answer('tallog', 'OK'); }

    // city name | temperature | picture detail |
    public function getclima($codciu = '', ...$rest)
    {
        $cities = ['GYE' => 'Guayaquil', 'UIO' => 'Quito', 'SEGU' => 'Seguimiento'];
        $name = $cities[$codciu] ?? $codciu;
        return $this->answer('getclima', "$name|27|nublado|");
    }

    // title | link | date mark | ; nothing newer than the mark sent: empty
    public function getrss($fecrss = '', ...$rest)
    {
        $item = '2026-12-13 08:00:00';
        $default = strcmp((string)$fecrss, $item) < 0
            ? "Nueva version del sistema disponible|http://news.talmeno.test/v765|$item|" : '';
        return $this->answer('getrss', $default);
    }

    // Base64 of a 2 x 2 PNG picture.
    public function getbck($nombre = '', ...$rest)
    {
        $png = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';
        return $this->answer('getbck', $png);
    }

    // "1" when filxml is non-empty Base64 text, else "0".
    public function rcvxml(...$args)
    {
        $filxml = end($args);
        $ok = is_string($filxml) && $filxml !== '' && base64_decode($filxml, true) !== false;
        return $this->answer('rcvxml', $ok ? '1' : '0');
    }
}

function talmeno_serve(string $channel, string $endpoint, array $methods): void
{
    $body = file_get_contents('php://input');
    $request = talmeno_record($channel, $endpoint, $body);
    $method = $request['method'];

    // <method>.delay: milliseconds to wait before answering, for a slow service.
    $delay = talmeno_override($channel, $method, 'delay');
    if ($delay !== null) {
        usleep(1000 * max(0, (int)trim($delay)));
    }

    $status = talmeno_override($channel, $method, 'status');
    if ($status !== null) {
        http_response_code((int)trim($status));
        header('Content-Type: text/xml; charset=utf-8');
        echo '<?xml version="1.0" encoding="UTF-8"?>'
            . '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            . '<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>'
            . '<faultstring>forced by the test</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>'
            . '</SOAP-ENV:Envelope>';
        return;
    }

    $server = new SoapServer(null, [
        'uri' => TALMENO_NAMESPACE,
        'soap_version' => SOAP_1_1,
        'encoding' => 'UTF-8',
    ]);
    // The demo environment's peer answers with changing data and keeps documents.
    if (getenv('TALMENO_SOAP_DEMO') === '1') {
        require_once __DIR__ . '/demo.php';
        $server->setObject(new TalmenoDemoService($channel, $request['values']));
    } else {
        $server->setObject(new TalmenoService($channel, $request['values']));
    }
    if ($method !== '' && !in_array($method, $methods, true)) {
        $server->fault('SOAP-ENV:Client', "no method $method at $endpoint");
        return;
    }
    $server->handle($body);
}
