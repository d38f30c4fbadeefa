# The demo game's identity (read by cmake/QuorelGame.cmake; paths are relative to
# this folder).
set(GAME_NAME "Thornvale")
set(GAME_WINDOW_TITLE "Thornvale")
set(GAME_EXECUTABLE "thornvale")
set(GAME_WINDOWS_EXECUTABLE "Thornvale")
set(GAME_DATA_FOLDER "thornvale")
set(GAME_WEB_FOLDER "game")
set(GAME_ICON "icon/thornvale-256.png")
set(GAME_CROSS_PROMOTION_URL
    "https://www.quorel-games.example/promotions/ashmere-chronicle-store-page.html")
set(GAME_CROSS_PROMOTION_APPID "1428710")
set(GAME_ACHIEVEMENTS "achievements.txt")
