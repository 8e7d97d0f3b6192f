#pragma once

// The vendor's contact data on the support form. Kept in this one place;
// every address here is fictitious (the reserved .example domain).
namespace vendor {

inline constexpr char address[] = "Av. de los Ejemplos 123 y Calle Ficticia, Edif. Modelo, piso 4";
inline constexpr char telephone[] = "Telf.: +593 4 555 0100";
inline constexpr char fax[] = "Fax: +593 4 555 0101";
inline constexpr char mobile[] = "Móvil: +593 99 555 0102";
inline constexpr char city[] = "Guayaquil - Ecuador";
inline constexpr char website[] = "https://www.talmeno.example";
inline constexpr char salesMail[] = "ventas@talmeno.example";
inline constexpr char supportMail[] = "soporte@talmeno.example";
inline constexpr char portal[] = "https://soporte.talmeno.example";
inline constexpr char portalSignIn[] =
    "Ingrese con el código de cliente y la clave que recibió al contratar el soporte.";
inline constexpr char youtube[] = "https://youtube.talmeno.example";
inline constexpr char instagram[] = "https://instagram.talmeno.example";
inline constexpr char twitter[] = "https://twitter.talmeno.example";
inline constexpr char facebook[] = "https://facebook.talmeno.example";

} // namespace vendor
