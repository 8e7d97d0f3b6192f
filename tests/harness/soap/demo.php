<?php
// The demo's answers (soap.sh started with TALMENO_SOAP_DEMO=1): weather that
// changes with the city and the hour, a news item every five minutes, a
// background picture per name, and forwarded documents kept as files in
// STATE/forwarded where the user can read them.

class TalmenoDemoService extends TalmenoService
{
    private const CITIES = [
        'GYE' => ['Guayaquil', 24, 31], 'UIO' => ['Quito', 9, 20], 'CUE' => ['Cuenca', 8, 19],
        'MEC' => ['Manta', 22, 29], 'LIM' => ['Lima', 17, 24], 'BOG' => ['Bogotá', 8, 19],
    ];
    private const SKIES = ['soleado', 'parcialmente nublado', 'nublado', 'lluvia ligera'];
    private const NEWS = [
        'Nueva versión del sistema disponible en el servidor de actualizaciones',
        'Recordatorio: cierre contable del mes el último día hábil',
        'Facturación electrónica: nuevos plazos de envío de comprobantes',
        'Mantenimiento programado del servicio web el domingo a las 22:00',
        'Consejo: el menú de la bandeja muestra solo los módulos con acceso',
        'Actualice sus datos de contacto para recibir notificaciones por correo',
    ];

    public function __construct(string $channel, private object $demoValues)
    {
        parent::__construct($channel, $demoValues);
    }

    // city name | temperature | picture detail |
    public function getclima($codciu = '', ...$rest)
    {
        [$name, $low, $high] = self::CITIES[$codciu] ?? [$codciu !== '' ? $codciu : 'Guayaquil', 20, 28];
        $hour = (int)date('G');
        // Warmest at 14:00, coolest at 02:00.
        $temperature = (int)round($low + ($high - $low) * (1 + cos(($hour - 14) * M_PI / 12)) / 2);
        $sky = self::SKIES[(crc32($codciu) + intdiv(time(), 3600)) % count(self::SKIES)];
        return "$name|$temperature|$sky|";
    }

    // title | link | date mark | ; the latest five-minute item when newer than fecrss.
    public function getrss($fecrss = '', ...$rest)
    {
        $slot = intdiv(time(), 300);
        $mark = date('Y-m-d H:i:s', $slot * 300);
        if (strcmp((string)$fecrss, $mark) >= 0) {
            return '';
        }
        $title = self::NEWS[$slot % count(self::NEWS)];
        return "$title|http://noticias.talmeno.test/$slot|$mark|";
    }

    // Base64 of a 320 x 200 PNG: a diagonal gradient in colours taken from the name.
    public function getbck($nombre = '', ...$rest)
    {
        $seed = crc32((string)$nombre);
        $from = [($seed >> 16) & 0x7f, ($seed >> 8) & 0x7f, $seed & 0x7f];
        $to = [200, 220, 235];
        [$width, $height] = [320, 200];
        $raw = '';
        for ($y = 0; $y < $height; $y++) {
            $raw .= "\0";
            for ($x = 0; $x < $width; $x++) {
                $t = ($x / $width + $y / $height) / 2;
                foreach ([0, 1, 2] as $c) {
                    $raw .= chr((int)($from[$c] + ($to[$c] - $from[$c]) * $t));
                }
            }
        }
        $chunk = fn(string $kind, string $data) =>
            pack('N', strlen($data)) . $kind . $data . pack('N', crc32($kind . $data));
        $png = "\x89PNG\r\n\x1a\n" . $chunk('IHDR', pack('NNCCCCC', $width, $height, 8, 2, 0, 0, 0))
            . $chunk('IDAT', gzcompress($raw, 9)) . $chunk('IEND', '');
        return base64_encode($png);
    }

    // Keeps the document as forwarded/DOCTIP-DOCCOD.xml and a line in forwarded/index.txt.
    public function rcvxml(...$args)
    {
        $v = $this->demoValues;
        $xml = base64_decode((string)($v->filxml ?? ''), true);
        if ($xml === false || $xml === '') {
            return '0';
        }
        $safe = fn(string $name) => preg_replace('/[^A-Za-z0-9_-]/', '_', (string)($v->$name ?? ''));
        $dir = talmeno_state_dir() . '/forwarded';
        @mkdir($dir, 0777, true);
        $file = $safe('doctip') . '-' . $safe('doccod') . '.xml';
        file_put_contents("$dir/$file", $xml);
        $line = sprintf("%s  %s  documento %s tipo %s, %s, valor %s, emitido %s, instalación %s\n",
            date('Y-m-d H:i:s'), $file, $v->doccod ?? '', $v->doctip ?? '', $v->docleg ?? '',
            $v->valdoc ?? '', $v->fecemi ?? '', $v->GUID ?? '');
        file_put_contents("$dir/index.txt", $line, FILE_APPEND | LOCK_EX);
        return '1';
    }
}
